// File, handle and memory streams: reading, writing, seeking, sizes, copies and open errors.
#include "framework/Streams.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "framework/SysUtils.h"
#include "support/TempFiles.h"

using namespace skfw;

namespace {

// Rewinds first, so the result does not depend on where the stream stood, and leaves the position
// at the end. ReadBuffer raises on a short read, so a string padded with zeros is never returned.
std::string ReadAll(TStream& stream) {
    std::string out(static_cast<std::size_t>(stream.Size()), '\0');
    stream.SetPosition(0);
    stream.ReadBuffer(out.data(), static_cast<std::int64_t>(out.size()));
    return out;
}

TEST(FrameworkStreams, FileStreamWritesSeeksAndResizes) {
    sktest::TempDir dir;
    const std::string name = dir.File("data.bin");
    {
        // The block closes the file before its contents are checked on disk.
        TFileStream file(name, fmCreate);
        EXPECT_EQ(file.FileName(), name);
        file.WriteBuffer("hello world", 11);
        EXPECT_EQ(file.Position(), 11);
        EXPECT_EQ(file.Size(), 11);
        // Writing in the middle overwrites: bytes 6 to 10 change from "world" to "WORLD" and the
        // size stays 11.
        file.SetPosition(6);
        file.WriteBuffer("WORLD", 5);
        // An offset from the end must be negative to reach data: 11 - 5 = 6.
        EXPECT_EQ(file.Seek(-5, TSeekOrigin::soEnd), 6);
        char word[5];
        file.ReadBuffer(word, 5);
        EXPECT_EQ(std::string(word, 5), "WORLD");
        // The read left the position at 11; cutting the file to 5 bytes pulls it back to 5, the
        // new end, so even a read of one byte fails.
        file.SetSize(5);
        EXPECT_EQ(file.Size(), 5);
        EXPECT_EQ(file.Position(), 5);
        EXPECT_THROW(file.ReadBuffer(word, 1), EReadError);
    }
    EXPECT_EQ(sktest::ReadFile(name), "hello");

    TFileStream reader(name, fmOpenRead | fmShareDenyWrite);
    EXPECT_EQ(ReadAll(reader), "hello");
    // A read-only stream cannot write.
    EXPECT_THROW(reader.WriteBuffer("x", 1), EWriteError);

    // fmCreate empties an existing file.
    TFileStream again(name, fmCreate);
    EXPECT_EQ(again.Size(), 0);
}

TEST(FrameworkStreams, ReadBufferReportsAShortRead) {
    TMemoryStream stream;
    stream.WriteBuffer("abc", 3);
    // From position 1 only "bc" is left, so a request for 4 bytes falls short. Read would report a
    // smaller count; ReadBuffer raises instead.
    stream.SetPosition(1);
    char buffer[4];
    try {
        stream.ReadBuffer(buffer, 4);
        FAIL() << "read past the end";
    } catch (const EReadError& e) {
        EXPECT_EQ(e.Message(), "Stream read error");
    }
}

TEST(FrameworkStreams, OpenAndCreateErrorsNameTheFileAndTheCause) {
    sktest::TempDir dir;
    const std::string missing = dir.File("missing.txt");
    const std::string inMissingFolder = dir.File("no/such/folder/file.txt");
    const std::string folder = dir.Path().string();
    // The message has the Windows text; SystemError() keeps the system's own error number.
    struct Case {
        std::string file;
        unsigned mode;
        // Selects both the exception class and the wording: true expects EFCreateError and "Cannot
        // create", false expects EFOpenError and "Cannot open".
        bool create;
        // The Windows code whose text ends the message: 2 for a missing file or folder, 5 when the
        // name is that of a folder.
        unsigned long code;
        int systemError;
    } cases[] = {
        {missing, fmOpenRead, false, 2, ENOENT}, {missing, fmOpenReadWrite, false, 2, ENOENT},
        {folder, fmOpenRead, false, 5, EISDIR},  {inMissingFolder, fmCreate, true, 2, ENOENT},
        {folder, fmCreate, true, 5, EISDIR},
    };
    for (const auto& c : cases) {
        const std::string expected = std::string(c.create ? "Cannot create" : "Cannot open") +
                                     " file \"" + c.file + "\". " + SysErrorMessage(c.code);
        try {
            TFileStream stream(c.file, c.mode);
            ADD_FAILURE() << c.file << " opened";
        } catch (const EFCreateError& e) {
            EXPECT_TRUE(c.create) << c.file;
            EXPECT_EQ(e.Message(), expected);
            EXPECT_EQ(e.SystemError(), c.systemError) << c.file;
        } catch (const EFOpenError& e) {
            EXPECT_FALSE(c.create) << c.file;
            EXPECT_EQ(e.Message(), expected);
            EXPECT_EQ(e.SystemError(), c.systemError) << c.file;
        }
    }
}

// A failed read or write gives 0 and leaves its reason; the next call that succeeds clears it.
TEST(FrameworkStreams, HandleStreamKeepsTheReasonOfAFailedCall) {
    sktest::TempDir dir;
    const std::string name = dir.File("data.bin");
    sktest::WriteFile(name, "abc");
    TFileStream reading(name, fmOpenRead);
    EXPECT_EQ(reading.LastError(), 0);
    // The descriptor was opened for reading only, so the system refuses the write with EBADF;
    // nothing is raised.
    EXPECT_EQ(reading.Write("x", 1), 0);
    EXPECT_EQ(reading.LastError(), EBADF);
    char c = 0;
    EXPECT_EQ(reading.Read(&c, 1), 1);
    EXPECT_EQ(reading.LastError(), 0);
    TFileStream writing(name, fmOpenWrite);
    // fmOpenWrite gives write access alone, so here it is the read that fails.
    EXPECT_EQ(writing.Read(&c, 1), 0);
    EXPECT_EQ(writing.LastError(), EBADF);
    // A file stream answers a seek to before the start with -1 and EINVAL, whereas a memory stream
    // stays where it is.
    EXPECT_EQ(writing.Seek(-5, TSeekOrigin::soBeginning), -1);
    EXPECT_EQ(writing.LastError(), EINVAL);
}

TEST(FrameworkStreams, MemoryStreamGrowsSeeksAndResizes) {
    TMemoryStream stream;
    EXPECT_EQ(stream.Size(), 0);
    stream.WriteBuffer("abcdef", 6);
    // Seeking past the end is allowed and adds no data by itself; the position is 10 while only 6
    // bytes exist.
    EXPECT_EQ(stream.Seek(10, TSeekOrigin::soBeginning), 10);
    char c = 0;
    EXPECT_EQ(stream.Read(&c, 1), 0);  // past the end reads nothing
    stream.WriteBuffer("z", 1);        // and writing there grows the stream with zeros
    ASSERT_EQ(stream.Size(), 11);
    // The explicit length is needed: built from the bare literal, the string would stop at the
    // first zero, after "abcdef".
    EXPECT_EQ(std::string(stream.Memory(), 11), std::string("abcdef\0\0\0\0z", 11));
    // The write at 10 moved the position to 11, and 11 - 3 = 8.
    EXPECT_EQ(stream.Seek(-3, TSeekOrigin::soCurrent), 8);
    EXPECT_EQ(stream.Seek(-1, TSeekOrigin::soBeginning), 8);  // no position before the start
    stream.SetSize(4);
    // Position 8 lies beyond the new size of 4, so shrinking moves it to the end.
    EXPECT_EQ(stream.Position(), 4);
    EXPECT_EQ(ReadAll(stream), "abcd");
    stream.Clear();
    EXPECT_EQ(stream.Size(), 0);
    EXPECT_EQ(stream.Position(), 0);
}

TEST(FrameworkStreams, CopiesBetweenStreamsAndFiles) {
    sktest::TempDir dir;
    const std::string name = dir.File("copy.bin");
    std::string payload;
    // The cast keeps the low 8 bits. As 7 and 256 share no factor, each run of 256 bytes holds
    // every byte value once, zero included.
    for (int i = 0; i < 200000; ++i)
        payload += static_cast<char>(i * 7);

    TMemoryStream source;
    source.WriteBuffer(payload.data(), static_cast<std::int64_t>(payload.size()));
    // The position is at the end after the write, yet the whole contents must be saved.
    source.SaveToFile(name);
    EXPECT_EQ(sktest::ReadFile(name), payload);

    TMemoryStream loaded;
    loaded.LoadFromFile(name);
    EXPECT_EQ(loaded.Position(), 0);
    EXPECT_EQ(ReadAll(loaded), payload);

    // A count of 0 copies everything from the start; a count copies from the position.
    TMemoryStream whole;
    EXPECT_EQ(whole.CopyFrom(&source, 0), static_cast<std::int64_t>(payload.size()));
    EXPECT_EQ(ReadAll(whole), payload);
    TMemoryStream part;
    source.SetPosition(100);
    // Copies bytes 100 to 109, as the check against substr(100, 10) shows.
    EXPECT_EQ(part.CopyFrom(&source, 10), 10);
    EXPECT_EQ(ReadAll(part), payload.substr(100, 10));
    // Only 5 bytes are left from here, so a copy of 10 must raise rather than return a smaller
    // count.
    source.SetPosition(static_cast<std::int64_t>(payload.size()) - 5);
    EXPECT_THROW(part.CopyFrom(&source, 10), EReadError);

    EXPECT_THROW(loaded.LoadFromFile(dir.File("absent")), EFOpenError);
    EXPECT_EQ(ReadAll(loaded), payload);  // a failed load keeps the contents
}

}  // namespace
