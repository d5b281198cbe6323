/*
 * Keeps one temporary folder per process for the files the harnesses write, made on the first
 * WorkFolder call, which also points CANDELORIX_CONFIG_DIR into it. TInputBytes reads the input
 * from its front, low byte first, and yields 0 or an empty span once the bytes run out. Broken
 * prints the promise and aborts, and Require and RequireSameLines both end in it. ResetForInput
 * removes pictures written by the last input and puts the process state back before each new
 * input.
 */
#include "tests/fuzz/FuzzCommon.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "control/Document.h"
#include "control/EngineLink.h"
#include "formats/ObjMtl.h"
#include "scene/ProcessState.h"
#include "tests/common/TestFolder.h"

namespace cx::fuzz {

namespace {
// Set inside the folder's initialiser, so RemoveWorkFolder never makes a folder only to delete it.
bool WorkFolderMade = false;
}

const std::string& WorkFolder()
{
    static const std::string folder = [] {
        WorkFolderMade = true;
        std::error_code ec;
        std::string tmpl = (std::filesystem::temp_directory_path(ec) / "cx-fuzz-XXXXXX").string();
        // mkdtemp fills in the XXXXXX in place, so the template must be the string's own writable
        // buffer.
        if (!::mkdtemp(tmpl.data())) {
            // a TMPDIR that cannot be written to: the system's own
            tmpl = "/tmp/cx-fuzz-XXXXXX";
            if (!::mkdtemp(tmpl.data())) std::abort();
        }
        // the settings store of the readers stays in here too
        ::setenv("CANDELORIX_CONFIG_DIR", tmpl.c_str(), 1);
        std::filesystem::create_directories(tmpl + "/Global");
        return tmpl + "/";
    }();
    return folder;
}

void RemoveWorkFolder()
{
    if (!WorkFolderMade) return;
    std::error_code ec;
    // The flag is set, so this call returns the folder that already exists.
    std::filesystem::remove_all(WorkFolder(), ec);
}

std::string WriteInput(const std::string& name, const uint8_t* data, size_t size)
{
    const std::string path = WorkFolder() + name;
    // trunc makes a second input of the same name replace the first one's bytes.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    return path;
}

std::string WriteInput(const std::string& name, const std::string& text)
{
    return WriteInput(name, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void Broken(const std::string& promise)
{
    std::fprintf(stderr, "Broken promise: %s\n", promise.c_str());
    std::fflush(stderr);
    std::abort();
}

void RequireSameLines(const std::vector<std::string>& first, const std::vector<std::string>& then,
                      const std::string& promise)
{
    if (first == then) return;
    // The loop runs to the longer list, and a missing line shows as "(none)"; for instance
    // {"a","b"} against {"a"} is broken at "b" became "(none)".
    for (size_t i = 0; i < std::max(first.size(), then.size()); ++i) {
        const std::string a = i < first.size() ? first[i] : "(none)",
                          b = i < then.size() ? then[i] : "(none)";
        if (a != b) Broken(promise + ": \"" + a + "\" became \"" + b + "\"");
    }
}

uint8_t TInputBytes::Byte()
{
    const auto b = Take(1);
    return b.empty() ? 0 : b[0];
}

uint16_t TInputBytes::U16()
{
    const uint16_t low = Byte();
    // Reading the low byte into its own variable first fixes the order, so bytes 0x34 0x12 give
    // 0x1234.
    return uint16_t(low | Byte() << 8);
}

uint32_t TInputBytes::U32()
{
    const uint32_t low = U16();
    // The same order makes bytes 01 02 03 04 give 0x04030201.
    return low | uint32_t(U16()) << 16;
}

std::span<const uint8_t> TInputBytes::Take(size_t n)
{
    // A length past the end is clamped to what is left, so a later Take returns an empty span.
    n = std::min(n, bytes_.size());
    const auto piece = bytes_.first(n);
    bytes_ = bytes_.subspan(n);
    return piece;
}

void ResetForInput(TDocument& doc)
{
    // pictures written out of an input go beside its "model", and go with it
    std::error_code ec;
    std::filesystem::remove_all(WorkFolder() + "_textures", ec);
    // (the document's session, where the harness has one, resets its own control)
    TPassControl control;
    ResetProcessState(doc, control);
    doc.Scene.ModelFile = WorkFolder() + "model.cmz";
    InstallObjMtlReader();
}

} // namespace cx::fuzz
