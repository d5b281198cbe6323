#include "formats/MjpegAviWriter.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>

#include "store/FileOps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cx {

namespace {

constexpr uint64_t HeaderBlockSize = 88;
constexpr uint64_t StreamBlockSize = 92;
constexpr uint64_t BitmapInfoSize = 40;
constexpr uint64_t HeaderListSize = 200; // "hdrl" list, counted from offset 20
constexpr uint64_t JunkEvery = 20000;    // bytes of frames between two junk chunks
constexpr uint32_t KeyFrameFlag = 0x10;
constexpr uint32_t MainHeaderFlags = 0x10010; // has an index; was a capture file

void Put32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

void Put16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void PutId(uint8_t* p, const char* id)
{
    std::memcpy(p, id, 4);
}

std::string SystemError(const char* what)
{
    return std::string(what) + ": " + FsReason(errno);
}

} // namespace

TAVICreator::~TAVICreator()
{
    Close(false);
}

bool TAVICreator::Write(const void* data, size_t size, int64_t at)
{
    if (!FsWrite(fd_, data, size, temp_, at)) return false;
    if (at < 0) position_ += uint64_t(size);
    return true;
}

void TAVICreator::FillHeaderBlock(uint8_t* b) const
{
    std::memset(b, 0, HeaderBlockSize);
    const bool counted = frameCount_ > 0 && frameTime_ > 0;
    const uint64_t fileSize = position_;
    PutId(b + 0, "RIFF");
    Put32(b + 4, opened_ && fileSize >= 8 ? uint32_t(fileSize - 8) : 0);
    PutId(b + 8, "AVI ");
    PutId(b + 12, "LIST");
    Put32(b + 16, uint32_t(HeaderListSize));
    PutId(b + 20, "hdrl");
    PutId(b + 24, "avih");
    Put32(b + 28, 56);
    Put32(b + 32, uint32_t(frameTime_) * 1000u);
    uint32_t maxBytes = 0;
    if (counted) {
        const double rate = double(moviBytes_) / double(frameCount_) * 1000.0 / double(frameTime_);
        maxBytes = uint32_t(std::min(std::nearbyint(rate), 4294967295.0));
    }
    Put32(b + 36, maxBytes);
    Put32(b + 40, 0);
    Put32(b + 44, MainHeaderFlags);
    Put32(b + 48, frameCount_);
    Put32(b + 52, 0);
    Put32(b + 56, 1);
    Put32(b + 60, 0);
    Put32(b + 64, uint32_t(width_));
    Put32(b + 68, uint32_t(height_));
}

void TAVICreator::FillStreamBlock(uint8_t* b) const
{
    std::memset(b, 0, StreamBlockSize);
    PutId(b + 0, "LIST");
    Put32(b + 4, 124);
    PutId(b + 8, "strl");
    PutId(b + 12, "strh");
    Put32(b + 16, 64);
    PutId(b + 20, "vids");
    // handler, flags, priority and language stay 0
    Put32(b + 36, 0);                    // initial frames
    Put32(b + 40, uint32_t(frameTime_)); // scale
    Put32(b + 44, 1000);                 // rate: frames per second = rate / scale
    Put32(b + 48, 0);                    // start
    Put32(b + 52, frameCount_);          // length
    Put32(b + 56, 0);                    // suggested buffer size
    Put32(b + 60, uint32_t(quality_) * 100u);
    Put32(b + 64, 0); // sample size; the frame rectangle follows as zeros
    PutId(b + 84, "strf");
    Put32(b + 88, uint32_t(BitmapInfoSize));
}

void TAVICreator::Fail(const char* what)
{
    if (error_.empty()) error_ = SystemError(what);
}

bool TAVICreator::AllocIndex(int32_t entries)
{
    try {
        index_.clear();
        index_.reserve(size_t(std::max(entries, 0)));
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool TAVICreator::FreeIndex()
{
    std::vector<TIndexEntry>().swap(index_);
    return true;
}

bool TAVICreator::AddIndexEntry(uint32_t position, uint32_t size, const char* id)
{
    if (int64_t(index_.size()) >= MaxIndexEntries) return false;
    TIndexEntry e{position, size, {}};
    std::memcpy(e.Id, id, 4);
    index_.push_back(e);
    return true;
}

bool TAVICreator::Create(const std::string& fileName, int32_t width, int32_t height, int32_t frameTimeMs,
                         int32_t jpegQuality)
{
    Close(false);
    fileName_ = fileName;
    frameTime_ = frameTimeMs;
    quality_ = std::clamp(jpegQuality, 0, 100);
    width_ = width;
    height_ = height;
    moviBytes_ = 0;
    frameCount_ = 0;
    moviPosition_ = 0;
    lastJunkPosition_ = 0;
    position_ = 0;
    opened_ = false;
    refusal_ = TRefusal::None;
    error_.clear();
    salvaged_ = false;
    // the headers keep the picture's bytes and a frame's microseconds in 32
    // bits: more would be written as some other size or time
    if (width <= 0 || height <= 0 || width % 2 != 0 || height % 2 != 0 || frameTimeMs <= 0 ||
        uint64_t(width) * uint64_t(height) * 3 > 0xFFFFFFFFu || uint64_t(frameTimeMs) * 1000 > 0xFFFFFFFFu) {
        error_ = "Invalid video size or frame time";
        return false;
    }
    // The video is written beside the file the user chose and put in its
    // place when whole: an earlier file of that name stays until then (and
    // stays for good when the video fails). Through a link its target is
    // written; a read-only file, a device or a folder is refused.
    if (const std::string problem = ResolveSaveTarget(fileName, target_); !problem.empty()) {
        error_ = "It " + problem.substr(problem.rfind("it ", 0) == 0 ? 3 : 0);
        return false;
    }
    if (!AllocIndex(MaxIndexEntries)) {
        error_ = "Out of memory";
        return false;
    }
    SweepStaleStaging(target_.Path);
    fd_ = FsCreateStaging(target_.Path, 0666, temp_, lock_, O_RDWR);
    if (fd_ < 0) {
        Fail("Unable to create the file");
        temp_.clear();
        FreeIndex();
        return false;
    }
    TakeEarlierMode(fd_, target_);
    uint8_t head[HeaderBlockSize + StreamBlockSize + BitmapInfoSize + 12];
    FillHeaderBlock(head);
    FillStreamBlock(head + HeaderBlockSize);
    uint8_t* bi = head + HeaderBlockSize + StreamBlockSize;
    std::memset(bi, 0, BitmapInfoSize);
    Put32(bi + 0, uint32_t(BitmapInfoSize));
    Put32(bi + 4, uint32_t(width));
    Put32(bi + 8, uint32_t(height));
    Put16(bi + 12, 1);
    Put16(bi + 14, 24);
    PutId(bi + 16, "MJPG");
    Put32(bi + 20, uint32_t(uint64_t(width) * uint64_t(height) * 3u));
    uint8_t* movi = bi + BitmapInfoSize;
    PutId(movi, "LIST");
    Put32(movi + 4, 0);
    PutId(movi + 8, "movi");
    if (!Write(head, sizeof head)) {
        Fail("Unable to write the file");
        Abort();
        return false;
    }
    moviPosition_ = position_ - 4;
    opened_ = true;
    return true;
}

bool TAVICreator::WriteJunk(const std::string& text, int32_t size)
{
    const int64_t length = std::max<int64_t>(int64_t(text.size()) + 1, size);
    if (length < 0) return true;
    std::vector<uint8_t> chunk;
    try {
        chunk.assign(size_t(8 + ((length + 1) & ~int64_t(1))), 0);
    } catch (const std::bad_alloc&) {
        return true; // no junk is no harm
    }
    PutId(chunk.data(), "JUNK");
    Put32(chunk.data() + 4, uint32_t(length));
    std::memcpy(chunk.data() + 8, text.data(), text.size());
    if (!Write(chunk.data(), chunk.size())) return false;
    lastJunkPosition_ = position_;
    return true;
}

bool TAVICreator::AddFrame(std::span<const uint8_t> jpeg)
{
    refusal_ = TRefusal::None;
    if (!opened_ || fd_ < 0) {
        refusal_ = TRefusal::NotOpen;
        return false;
    }
    const uint64_t size = jpeg.size();
    const uint64_t pad = size & 1;
    const uint64_t chunk = 8 + size + pad;
    // What the file takes when this frame is its last: the frame, a junk
    // chunk after it, and the index.
    const uint64_t projected = position_ + chunk + 10 + 8 + 16 * (uint64_t(index_.size()) + 1);
    if (projected > sizeLimit_ || projected > 0xFFFFFFFFull) {
        refusal_ = TRefusal::SizeLimit;
        return false;
    }
    const uint64_t frameStart = position_;
    if (!AddIndexEntry(uint32_t(frameStart), uint32_t(size), "00db")) {
        refusal_ = TRefusal::IndexFull;
        return false;
    }
    uint8_t header[8];
    PutId(header, "00db");
    Put32(header + 4, uint32_t(size));
    static const uint8_t zero = 0;
    bool ok = Write(header, 8) && Write(jpeg.data(), size_t(size)) && (!pad || Write(&zero, 1));
    if (ok && position_ - lastJunkPosition_ > JunkEvery) ok = WriteJunk("", 1);
    if (!ok) {
        Fail("Unable to write the file");
        index_.pop_back();
        Salvage(frameStart);
        refusal_ = TRefusal::WriteFailed;
        return false;
    }
    moviBytes_ += chunk;
    ++frameCount_;
    return true;
}

void TAVICreator::Salvage(uint64_t frameStart)
{
    // An earlier file of the name is the user's whole video: a cut-short
    // new one does not replace it.
    if (target_.Exists) {
        Abort();
        return;
    }
    // Cut off the partial frame; whatever else made it stays after the junk.
    if (!FsTruncate(fd_, frameStart, temp_)) {
        Abort();
        return;
    }
    position_ = frameStart;
    if (::lseek(fd_, off_t(frameStart), SEEK_SET) < 0) {
        Abort();
        return;
    }
    salvaged_ = Close(false);
}

bool TAVICreator::Close(bool abort)
{
    if (!opened_) {
        FreeIndex();
        return false;
    }
    if (abort) {
        Abort();
        return false;
    }
    const uint64_t end = position_;
    if (!index_.empty()) {
        std::vector<uint8_t> idx;
        try {
            idx.resize(8 + 16 * index_.size());
        } catch (const std::bad_alloc&) {
            Abort();
            return false;
        }
        PutId(idx.data(), "idx1");
        Put32(idx.data() + 4, uint32_t(16 * index_.size()));
        uint8_t* p = idx.data() + 8;
        for (const TIndexEntry& e : index_) {
            std::memcpy(p, e.Id, 4);
            Put32(p + 4, KeyFrameFlag);
            Put32(p + 8, e.Position);
            Put32(p + 12, e.Size);
            p += 16;
        }
        if (!Write(idx.data(), idx.size())) {
            Fail("Unable to write the index");
            Abort();
            return false;
        }
    }
    // The sizes are patched even without frames: an empty file is still a
    // well-formed one.
    uint8_t header[HeaderBlockSize];
    uint8_t stream[StreamBlockSize];
    FillHeaderBlock(header);
    FillStreamBlock(stream);
    uint8_t movi[4];
    Put32(movi, uint32_t(end - moviPosition_));
    if (!Write(header, sizeof header, 0) || !Write(stream, sizeof stream, int64_t(HeaderBlockSize)) ||
        !Write(movi, sizeof movi, int64_t(moviPosition_ - 4))) {
        Fail("Unable to complete the file");
        Abort();
        return false;
    }
    const int fd = fd_;
    fd_ = -1;
    opened_ = false;
    FreeIndex();
    if (!FsClose(fd, temp_)) {
        Fail("Unable to complete the file");
        Discard();
        return false;
    }
    if (!FsRename(temp_, target_.Path)) {
        Fail("Unable to put the file in place");
        Discard();
        return false;
    }
    lock_.Release();
    temp_.clear();
    TellIfHardLinksBroken(fileName_, target_);
    return true;
}

void TAVICreator::Abort()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    Discard();
    opened_ = false;
    FreeIndex();
}

void TAVICreator::Discard()
{
    if (temp_.empty()) return;
    FsRemove(temp_); // what cannot be removed now the next save here clears
    lock_.Release();
    temp_.clear();
}

} // namespace cx
