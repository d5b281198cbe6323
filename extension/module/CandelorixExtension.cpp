// The Ruby face of the host extension: the library that the host's Ruby
// loads with `require`, its exported C functions (which the host script calls
// through Fiddle), the calls back into the host script, and the host adapter
// module CandelorixHost.
//
// Ruby exceptions never travel through C++ frames: every call into Ruby runs
// under rb_protect, and an exception of the host script is raised again (or,
// when the export was called without the interpreter lock, printed) only once
// the C++ work is over and its objects are gone.

#include <ruby.h>
#include <ruby/thread.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QTreeWidget>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <string>

#include "extension/export/Extension.h"
#include "extension/export/ExtensionPorts.h"
#include "extension/export/JsonHost.h"
#include "extension/ui/CloudMatWindow.h"
#include "extension/ui/StatusWindow.h"
#include "store/Registry.h"

// Exported by the Ruby library (Fiddle uses it too); not in its headers.
extern "C" int ruby_thread_has_gvl_p(void);

#define CX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using namespace cx::ext;

// The host script's first exception during the current call.
VALUE PendingError = Qnil;

void Unload(VALUE);

// The windows close before the interpreter goes: an end proc is armed
// whenever windows are made, also by code that runs at exit after an earlier
// end proc already closed them.
bool EndProcArmed = false;

class TRubyWindows : public TQtExtensionWindows
{
  public:
    std::unique_ptr<IStatusView> CreateStatusView(TfrmMatEditor& form) override
    {
        if (!EndProcArmed) {
            rb_set_end_proc(Unload, Qnil);
            EndProcArmed = true;
        }
        return TQtExtensionWindows::CreateStatusView(form);
    }
};

TRubyWindows* Windows = nullptr;

void RememberError(int state)
{
    VALUE error = rb_errinfo();
    rb_set_errinfo(Qnil);
    if (state != 0 && PendingError == Qnil && rb_obj_is_kind_of(error, rb_eException)) PendingError = error;
}

VALUE CallWithArgument(VALUE data)
{
    auto* args = reinterpret_cast<VALUE*>(data);
    return rb_funcall(args[0], static_cast<ID>(args[1]), 1, args[2]);
}

class TRubyBridge : public IRubyBridge
{
  public:
    bool CallScript(const std::string& method, const std::optional<std::string>& argument) override
    {
        int state = 0;
        if (!argument) {
            rb_eval_string_protect(ScriptText(method, std::nullopt).c_str(), &state);
        } else {
            // The argument goes over as a string object, never as Ruby source:
            // a file name with quotes or "#{...}" in it stays a file name.
            VALUE args[3];
            args[0] = rb_const_get(rb_cObject, rb_intern("CandelorixV4"));
            args[1] = static_cast<VALUE>(rb_intern(method.c_str()));
            args[2] = rb_utf8_str_new(argument->data(), static_cast<long>(argument->size()));
            rb_protect(CallWithArgument, reinterpret_cast<VALUE>(args), &state);
        }
        if (state != 0) {
            RememberError(state);
            return false;
        }
        return true;
    }
};

class TDetachedLauncher : public IProcessLauncher
{
  public:
    bool Start(const std::string& program, const std::vector<std::string>& arguments,
               const std::string& folder) override
    {
        QStringList args;
        for (const std::string& a : arguments)
            args << QString::fromStdString(a);
        return QProcess::startDetached(QString::fromStdString(program), args, QString::fromStdString(folder));
    }
};

TRubyBridge Bridge;
TDetachedLauncher Launcher;

// Runs the C++ body; no C++ exception leaves it.
void RunBody(const std::function<void()>& body)
{
    try {
        body();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "CandelorixExtension: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "CandelorixExtension: unexpected error\n");
    }
}

VALUE WriteError(VALUE error)
{
    VALUE text = rb_funcall(error, rb_intern("full_message"), 0);
    rb_io_write(rb_stderr, text);
    return Qnil;
}

void* BodyWithLock(void* data)
{
    RunBody(*static_cast<const std::function<void()>*>(data));
    // No exception may leave a call that came in without the lock: the host
    // script's error is printed instead.
    if (PendingError != Qnil) {
        VALUE error = PendingError;
        PendingError = Qnil;
        int state = 0;
        rb_protect(WriteError, error, &state);
        rb_set_errinfo(Qnil);
    }
    return nullptr;
}

// Runs an export's body with the interpreter lock held (taking it when the
// caller let it go, as Fiddle does by default).
void Enter(const std::function<void()>& body)
{
    if (!ruby_thread_has_gvl_p()) {
        rb_thread_call_with_gvl(BodyWithLock, const_cast<std::function<void()>*>(&body));
        return;
    }
    RunBody(body);
}

// Raises what the host script raised during the call, once the call's C++
// objects are gone (the caller's statement has ended).
void RaisePending()
{
    if (PendingError == Qnil || !ruby_thread_has_gvl_p()) return;
    VALUE error = PendingError;
    PendingError = Qnil;
    rb_exc_raise(error);
}

// --- the library's end, before the interpreter's -------------------------------------------

void Unload(VALUE)
{
    EndProcArmed = false;
    LibraryUnload();
    if (Windows) Windows->ReleaseApplication();
}

// --- CandelorixHost: the stand-in host's models, and answers for unattended use ----------

// Work of the module functions, away from the frames that may raise: the
// texts live in static storage so that a Ruby error skips no destructor.
std::string& Scratch()
{
    static std::string text;
    return text;
}

struct TModelInfo
{
    double camera[7];
    long long faces;
};

std::map<long long, cx::host::THostModelInfo>& Infos()
{
    static std::map<long long, cx::host::THostModelInfo>& infos =
        *new std::map<long long, cx::host::THostModelInfo>;
    return infos;
}

bool ModelInfo(long long handle, TModelInfo* out)
{
    auto it = Infos().find(handle);
    if (it == Infos().end()) return false;
    for (int i = 0; i < 7; ++i)
        out->camera[i] = it->second.camera[static_cast<size_t>(i)];
    out->faces = it->second.faceCount;
    Scratch() = it->second.path;
    return true;
}

VALUE HostLoadModel(VALUE, VALUE path)
{
    Check_Type(path, T_STRING);
    long long handle = 0;
    bool loaded = false;
    const char* p = RSTRING_PTR(path);
    const long n = RSTRING_LEN(path);
    try {
        auto host = cx::host::TJsonHost::LoadFile(std::string(p, static_cast<size_t>(n)));
        handle = RegisterHostApplication(host->Application());
        Infos()[handle] = host->Info();
        loaded = true;
    } catch (const std::exception& e) {
        Scratch() = e.what();
    }
    if (!loaded) rb_raise(rb_eRuntimeError, "%s", Scratch().c_str());
    return LL2NUM(handle);
}

VALUE HostModelInfo(VALUE, VALUE handle)
{
    TModelInfo info{};
    if (!ModelInfo(NUM2LL(handle), &info)) rb_raise(rb_eArgError, "no host model %lld", NUM2LL(handle));
    VALUE hash = rb_hash_new();
    rb_hash_aset(hash, rb_str_new_cstr("path"),
                 rb_utf8_str_new(Scratch().data(), static_cast<long>(Scratch().size())));
    VALUE camera = rb_ary_new();
    for (double c : info.camera)
        rb_ary_push(camera, DBL2NUM(c));
    rb_hash_aset(hash, rb_str_new_cstr("camera"), camera);
    rb_hash_aset(hash, rb_str_new_cstr("faces"), LL2NUM(info.faces));
    return hash;
}

VALUE HostReleaseModel(VALUE, VALUE handle)
{
    const long long h = NUM2LL(handle);
    ReleaseHostApplication(h);
    Infos().erase(h);
    return Qnil;
}

VALUE HostSetSaveAnswer(VALUE, VALUE answer)
{
    if (NIL_P(answer)) {
        Windows->SetSaveAnswer(TQtExtensionWindows::TSaveAnswer::Ask);
    } else if (answer == Qfalse) {
        Windows->SetSaveAnswer(TQtExtensionWindows::TSaveAnswer::Cancel);
    } else {
        Check_Type(answer, T_STRING);
        Scratch().assign(RSTRING_PTR(answer), static_cast<size_t>(RSTRING_LEN(answer)));
        Windows->SetSaveAnswer(TQtExtensionWindows::TSaveAnswer::Path, Scratch());
    }
    return answer;
}

VALUE HostSetQuiet(VALUE, VALUE quiet)
{
    Windows->SetQuiet(RTEST(quiet));
    return quiet;
}

VALUE HostMessages(VALUE)
{
    static std::vector<std::string> taken;
    taken = Windows->TakeMessages();
    VALUE list = rb_ary_new();
    for (const std::string& m : taken)
        rb_ary_push(list, rb_utf8_str_new(m.data(), static_cast<long>(m.size())));
    taken.clear();
    return list;
}

// --- the material browser, for unattended use ---------------------------------------------

TCloudMatWindow* Browser()
{
    return Windows ? Windows->Browser() : nullptr;
}

VALUE HostSetMaterialServer(VALUE, VALUE url)
{
    Check_Type(url, T_STRING);
    Scratch().assign(RSTRING_PTR(url), static_cast<size_t>(RSTRING_LEN(url)));
    RunBody([] { cx::RegWriteString("MaterialServerURL", Scratch()); });
    return url;
}

// Lets the windows work until the browser has nothing under way (true) or
// the seconds are over (false). A texture that arrives meanwhile goes to the
// script's useMaterial.
VALUE HostBrowserWait(VALUE, VALUE seconds)
{
    const double limit = NUM2DBL(seconds);
    bool idle = false;
    bool more = true;
    QElapsedTimer clock;
    clock.start();
    while (more) {
        RunBody([&] {
            if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            TCloudMatWindow* b = Browser();
            idle = b && b->Idle();
            more = b && !idle && clock.elapsed() <= limit * 1000;
        });
        // the other Ruby threads run meanwhile (a server of the script's, say)
        if (more) rb_thread_wait_for(rb_time_interval(DBL2NUM(0.01)));
    }
    RaisePending();
    return idle ? Qtrue : Qfalse;
}

// Selects the node at "Category/Sub/Material"; false when there is none.
VALUE HostBrowserChoose(VALUE, VALUE path)
{
    Check_Type(path, T_STRING);
    Scratch().assign(RSTRING_PTR(path), static_cast<size_t>(RSTRING_LEN(path)));
    bool found = false;
    RunBody([&] {
        if (TCloudMatWindow* b = Browser())
            if (QTreeWidgetItem* node = b->NodeAt(Scratch())) {
                b->CategoryTree->setCurrentItem(node);
                found = true;
            }
    });
    return found ? Qtrue : Qfalse;
}

// Presses "Use this texture"; false when it is disabled.
VALUE HostBrowserUse(VALUE)
{
    bool pressed = false;
    RunBody([&] {
        TCloudMatWindow* b = Browser();
        if (b && b->UseButton->isEnabled()) {
            b->UseButton->click();
            pressed = true;
        }
    });
    RaisePending();
    return pressed ? Qtrue : Qfalse;
}

VALUE HostBrowserClose(VALUE)
{
    RunBody([] {
        if (TCloudMatWindow* b = Browser()) b->CloseWindow();
    });
    return Qnil;
}

VALUE HostBrowserCaption(VALUE)
{
    RunBody([] {
        TCloudMatWindow* b = Browser();
        Scratch() = b ? b->windowTitle().toStdString() : std::string();
    });
    return rb_utf8_str_new(Scratch().data(), static_cast<long>(Scratch().size()));
}

void InitLibrary()
{
    rb_define_module("CandelorixV4");

    VALUE host = rb_define_module("CandelorixHost");
    rb_define_module_function(host, "load_model", RUBY_METHOD_FUNC(HostLoadModel), 1);
    rb_define_module_function(host, "model_info", RUBY_METHOD_FUNC(HostModelInfo), 1);
    rb_define_module_function(host, "release_model", RUBY_METHOD_FUNC(HostReleaseModel), 1);
    rb_define_module_function(host, "save_answer=", RUBY_METHOD_FUNC(HostSetSaveAnswer), 1);
    rb_define_module_function(host, "quiet=", RUBY_METHOD_FUNC(HostSetQuiet), 1);
    rb_define_module_function(host, "messages", RUBY_METHOD_FUNC(HostMessages), 0);
    rb_define_module_function(host, "material_server=", RUBY_METHOD_FUNC(HostSetMaterialServer), 1);
    rb_define_module_function(host, "browser_wait", RUBY_METHOD_FUNC(HostBrowserWait), 1);
    rb_define_module_function(host, "browser_choose", RUBY_METHOD_FUNC(HostBrowserChoose), 1);
    rb_define_module_function(host, "browser_use", RUBY_METHOD_FUNC(HostBrowserUse), 0);
    rb_define_module_function(host, "browser_caption", RUBY_METHOD_FUNC(HostBrowserCaption), 0);
    rb_define_module_function(host, "browser_close", RUBY_METHOD_FUNC(HostBrowserClose), 0);

    if (Windows) return;
    // Without a display the toolkit would end the host: its windows then go
    // nowhere instead.
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    Windows = new TRubyWindows;
    InstallExtensionWindows(Windows);
    InstallRubyBridge(&Bridge);
    InstallProcessLauncher(&Launcher);
    InstallQtTextureConverter();
    rb_gc_register_address(&PendingError);
}

} // namespace

// --- the exports ----------------------------------------------------------------------------------

CX_EXPORT void Init_CandelorixExtension(void)
{
    InitLibrary();
}

CX_EXPORT void Init_CandelorixExtension64(void)
{
    InitLibrary();
}

CX_EXPORT void GiveSketchupWindowHandle(const char* application, const char* mode, const char* styleFolder)
{
    Enter([&] { cx::ext::GiveSketchupWindowHandle(application, mode, styleFolder); });
    RaisePending();
}

CX_EXPORT void ExportCandelorixModel(const char* application, const char* faceCount,
                                     const char* suggestedPath, const char* modelPath, const float* camera)
{
    Enter([&] { cx::ext::ExportCandelorixModel(application, faceCount, suggestedPath, modelPath, camera); });
    RaisePending();
}

CX_EXPORT void RunCandelorix(const char* rendererPath)
{
    Enter([&] { cx::ext::RunCandelorix(rendererPath); });
    RaisePending();
}

CX_EXPORT void SetStatus(const char* text)
{
    Enter([&] { cx::ext::SetStatus(text); });
    RaisePending();
}

CX_EXPORT void ShowStatus(void)
{
    Enter([] { cx::ext::ShowStatus(); });
    RaisePending();
}

CX_EXPORT void HideStatus(void)
{
    Enter([] { cx::ext::HideStatus(); });
    RaisePending();
}

CX_EXPORT void ShowCloudMat(void)
{
    Enter([] { cx::ext::ShowCloudMat(); });
    RaisePending();
}

CX_EXPORT void SetFilename(const char* text)
{
    Enter([&] { cx::ext::SetFilename(text); });
    RaisePending();
}
