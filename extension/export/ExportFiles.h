#pragma once
// The files of one export are put in place only when the export is whole.
//
// The texture images are written into a staging folder of their own beside
// the model file, the model file into a staging file beside its target;
// Commit then moves the images into the textures folder and the model file
// over the target. Every file it replaces is kept as the user made it:
// through a symbolic link the link's target is replaced (the link stays),
// with the mode of the earlier file; a read-only file is refused, and a
// texture that already holds the same picture is left as it is. What a
// killed export left beside the model file is cleared by the next one.
// An export that fails or is cancelled never commits: the folder is removed
// and the earlier model file and textures stay as they were, byte for byte.
// Commit puts them in place as one set (store/AtomicFile.h): a step of it
// that fails puts back what it had moved, removes only what it put there
// (a textures folder it made only while nothing else came into it), and
// says what it could not put back.
#include <string>
#include <utility>
#include <vector>

#include "store/FileOps.h"

namespace cx::ext {

class TExportFiles
{
  public:
    // `modelPath`: the model file; `texturesFolder`: the textures folder's
    // full path. Throws EModelWriteError with the reason, as a sentence, when
    // the staging folder cannot be made, or when a file takes the textures
    // folder's name.
    TExportFiles(const std::string& modelPath, const std::string& texturesFolder);
    ~TExportFiles();
    TExportFiles(const TExportFiles&) = delete;
    TExportFiles& operator=(const TExportFiles&) = delete;

    // Where the model file is written until Commit.
    const std::string& ModelFile() const { return stagedModel_; }
    // Where the texture images are written until Commit, with a closing '/'.
    const std::string& TexturesFolder() const { return stagedTextures_; }

    // The images into the textures folder (made when missing; files of other
    // names in it stay), then the model file over the target. Throws
    // EModelWriteError with the reason, after putting back what it moved,
    // and what it could not put back.
    void Commit();
    // What the user is told of a commit: the files it replaced that had
    // other names (hard links), which keep the earlier content.
    const std::vector<std::string>& Notes() const { return notes_; }

  private:
    // Removes what is staged.
    void Discard();

    std::string model_, textures_; // the targets
    TSaveTarget target_;           // where the model file goes
    std::string staging_;          // the folder of this export
    TStagingLock stagingLock_;
    std::string stagedModel_; // beside the model file's target
    TStagingLock modelLock_;
    std::string stagedTextures_; // inside the staging folder
    std::vector<std::string> notes_;
};

} // namespace cx::ext
