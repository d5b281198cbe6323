#pragma once
// A fixture that runs whole exports of JSON host models into its own folder,
// with the stand-ins of tests/extension/ExtensionStandIns.h.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "extension/export/ExportForm.h"
#include "extension/export/Extension.h"
#include "extension/export/ExtensionPorts.h"
#include "extension/export/JsonHost.h"
#include "tests/common/ScopedEnvironment.h"
#include "tests/extension/ExtensionStandIns.h"

namespace cx::ext::testing {

namespace fs = std::filesystem;

// A host texture writer that hands out an image of its own for one face:
// the same host material then needs a second block.
class TOwnImageWriter : public host::ITextureWriter
{
  public:
    TOwnImageWriter(std::shared_ptr<host::ITextureWriter> inner, host::IFace* face)
        : inner_(inner), face_(face)
    {
    }
    int32_t HandleForFace(host::IFace& face, bool front) override
    {
        return &face == face_ ? 77 : inner_->HandleForFace(face, front);
    }
    int32_t HandleForInstance(host::IComponentInstance& i) override { return inner_->HandleForInstance(i); }
    int32_t HandleForGroup(host::IGroup& g) override { return inner_->HandleForGroup(g); }
    int32_t HandleForLayer(host::ILayer& l) override { return inner_->HandleForLayer(l); }
    host::TTextureWrite WriteTexture(int32_t handle, const std::string& path) override
    {
        written.push_back(path);
        if (handle != 77) return inner_->WriteTexture(handle, path);
        std::error_code ec;
        host::TTextureWrite r;
        r.Written =
            !ownImage.empty() && fs::copy_file(ownImage, path, fs::copy_options::overwrite_existing, ec);
        r.Unreadable = !r.Written;
        return r;
    }
    std::vector<std::string> written;
    std::string ownImage; // the file of the face's own image, when it is written

  private:
    std::shared_ptr<host::ITextureWriter> inner_;
    host::IFace* face_;
};

// Host objects that pass every call on to the stand-in, with a few replaced.
class TWrappedDocument : public host::IHostDocument
{
  public:
    explicit TWrappedDocument(std::shared_ptr<host::IHostDocument> inner) : inner(std::move(inner)) {}
    std::shared_ptr<host::IHostModel> Model() override { return model ? model : inner->Model(); }
    std::shared_ptr<host::ITextureWriter> TextureWriter() override
    {
        return writer ? writer : inner->TextureWriter();
    }
    std::optional<host::TViewSize> View() override { return inner->View(); }
    std::shared_ptr<host::IHostDocument> inner;
    std::shared_ptr<host::IHostModel> model;
    std::shared_ptr<host::ITextureWriter> writer;
};

class TWrappedApplication : public host::IHostApplication
{
  public:
    explicit TWrappedApplication(std::shared_ptr<host::IHostDocument> doc) : doc_(std::move(doc)) {}
    std::shared_ptr<host::IHostDocument> Document() override { return doc_; }

  private:
    std::shared_ptr<host::IHostDocument> doc_;
};

class TWrappedModel : public host::IHostModel
{
  public:
    explicit TWrappedModel(std::shared_ptr<host::IHostModel> inner) : inner_(std::move(inner)) {}
    std::shared_ptr<host::IOptionsProvider> Options(const std::string& n) override
    {
        return inner_->Options(n);
    }
    std::shared_ptr<host::IEntityProvider> Entities() override
    {
        return entities ? entities : inner_->Entities();
    }
    std::shared_ptr<host::IPages> Pages() override { return inner_->Pages(); }
    std::shared_ptr<host::IEntityProvider> entities;

  private:
    std::shared_ptr<host::IHostModel> inner_;
};

class ExtensionTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() / ("cx_ext_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        env_.Set("CANDELORIX_CONFIG_DIR", dir_.c_str());
        ResetExtension();
        InstallExtensionWindows(&windows_);
        InstallRubyBridge(&bridge_);
        InstallProcessLauncher(&launcher_);
    }
    void TearDown() override
    {
        ResetExtension();
        InstallExtensionWindows(nullptr);
        InstallRubyBridge(nullptr);
        InstallProcessLauncher(nullptr);
        env_.PutBack();
        fs::remove_all(dir_);
    }

    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    void WriteFile(const std::string& name, const std::string& text)
    {
        fs::create_directories((dir_ / name).parent_path());
        std::ofstream(dir_ / name, std::ios::binary) << text;
    }
    std::string ReadFile(const std::string& path) const
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Every file under the test folder, by its path inside it, with its bytes
    // (folders as "/"): what an export leaves behind, to the byte.
    std::map<std::string, std::string> Snapshot() const
    {
        std::map<std::string, std::string> files;
        for (const auto& e : fs::recursive_directory_iterator(dir_)) {
            const std::string name = fs::relative(e.path(), dir_).string();
            files[name] = e.is_directory() ? std::string("/") : ReadFile(e.path().string());
        }
        return files;
    }

    // Loads a JSON model (texture paths relative to the test folder) and
    // registers its application; returns the number the host passes.
    int64_t LoadHost(const std::string& json)
    {
        host_ = host::TJsonHost::LoadText(json, dir_.string(), "model.json");
        return RegisterHostApplication(host_->Application());
    }

    // The host script's exportCandelorix: names the model, as a script does.
    void AnnounceOnExport(int64_t handle, const std::string& out, const std::string& faces = "")
    {
        bridge_.handlers["exportCandelorix"] = [this, handle, out, faces](const std::optional<std::string>&) {
            const host::THostModelInfo info = host_->Info();
            const std::string count = faces.empty() ? std::to_string(info.faceCount) : faces;
            ExportCandelorixModel(std::to_string(handle).c_str(), count.c_str(), out.c_str(),
                                  info.path.c_str(), info.camera.data());
            return true;
        };
    }

    // One whole export of the registered application into `name`; returns
    // the file's text ("" when none was written).
    std::string ExportApplication(int64_t handle, const std::string& name, const std::string& faces = "")
    {
        const std::string out = Path(name);
        AnnounceOnExport(handle, out, faces);
        windows_.saveAnswer = out;
        GiveSketchupWindowHandle(std::to_string(handle).c_str(), "0", "");
        return fs::exists(out) ? ReadFile(out) : std::string();
    }

    // One whole export of the model into `name` in the test folder; returns
    // the file's text ("" when none was written).
    std::string Export(const std::string& json, const std::string& name = "model.cmz")
    {
        const int64_t handle = LoadHost(json);
        const std::string out = Path(name);
        AnnounceOnExport(handle, out);
        windows_.saveAnswer = out;
        GiveSketchupWindowHandle(std::to_string(handle).c_str(), "0", "");
        return fs::exists(out) ? ReadFile(out) : std::string();
    }

    // The lines of a file's text, without their CR LF.
    static std::vector<std::string> Lines(const std::string& text)
    {
        std::vector<std::string> lines;
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find("\r\n", start);
            if (end == std::string::npos) {
                lines.push_back(text.substr(start));
                break;
            }
            lines.push_back(text.substr(start, end - start));
            start = end + 2;
        }
        return lines;
    }
    static std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& prefix)
    {
        std::vector<std::string> r;
        for (const auto& l : Lines(text))
            if (l.rfind(prefix, 0) == 0) r.push_back(l);
        return r;
    }

    fs::path dir_;
    test_support::TScopedEnvironment env_;
    TEvents events_;
    TTestWindows windows_{events_};
    TRecordingBridge bridge_{events_};
    TRecordingLauncher launcher_{events_};
    std::shared_ptr<host::TJsonHost> host_;
};

} // namespace cx::ext::testing
