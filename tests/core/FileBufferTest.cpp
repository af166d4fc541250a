// SPDX-License-Identifier: Apache-2.0
// The reads, writes and positions taken from a FILE's own buffer, against the C library's own
// answers over random reads, writes, seeks and ungetc.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <vector>

#include "FileBuffer.h"
#include "MemoryStream.h"

namespace {

using kestrel::UniqueFile;

// A file of Size bytes, each its offset's low byte mixed, opened for reading twice: the stream
// under test and a witness read only through the standard calls.
struct TwoReaders {
  explicit TwoReaders(std::size_t Size) {
    std::vector<unsigned char> Bytes(Size);
    for (std::size_t I = 0; I < Size; ++I) Bytes[I] = static_cast<unsigned char>(I * 131 + 7);
    Tested.reset(std::tmpfile());
    Witness.reset(std::tmpfile());
    for (std::FILE* F : {Tested.get(), Witness.get()}) {
      std::fwrite(Bytes.data(), 1, Bytes.size(), F);
      std::rewind(F);
    }
  }
  UniqueFile Tested, Witness;
};

// Two readers of a file of several refills of the stream's buffer, and random steps from the
// seed the test is given.
class FileBufferSweep : public ::testing::TestWithParam<unsigned> {
 protected:
  static constexpr std::size_t kSize = 3 * BUFSIZ + 123;
  TwoReaders Files{kSize};
  std::FILE* T = Files.Tested.get();
  std::FILE* W = Files.Witness.get();
  std::mt19937 Random{GetParam()};
};

TEST_P(FileBufferSweep, AgreesWithTheCLibraryOverRandomReadsSeeksAndUngetc) {
  long FastTells = 0, FastReads = 0;
  for (int Step = 0; Step < 4000; ++Step) {
    const int64_t Told = kestrel::filebuf::BufferedTell(T);
    if (Told >= 0) {
      ++FastTells;
      ASSERT_EQ(Told, ftello(T)) << "step " << Step;
    }
    ASSERT_EQ(ftello(T), ftello(W)) << "step " << Step;
    switch (Random() % 8) {
      case 0: {  // a seek, anywhere up to a little past the end
        const auto To = static_cast<long>(Random() % (kSize + 16));
        const int Whence = Random() % 2 ? SEEK_SET : SEEK_CUR;
        const long By = Whence == SEEK_SET ? To : To / 64 - 8;
        ASSERT_EQ(std::fseek(T, By, Whence), std::fseek(W, By, Whence));
        break;
      }
      case 1: {  // ungetc of the byte just read, or of another one
        const int C = Random() % 2 ? 0x5A : -2;
        if (C < 0) {
          if (std::fseek(T, -1, SEEK_CUR) != 0) break;
          std::fseek(W, -1, SEEK_CUR);
          const int Back = std::fgetc(T);
          ASSERT_EQ(Back, std::fgetc(W));
          if (Back != EOF) {
            ASSERT_EQ(std::ungetc(Back, T), std::ungetc(Back, W));
          }
        } else {
          ASSERT_EQ(std::ungetc(C, T), std::ungetc(C, W));
        }
        break;
      }
      default: {  // a read of a field's size or of a block
        const std::size_t Count = Random() % 4 == 0 ? Random() % 3000 : 1 + Random() % 16;
        std::vector<unsigned char> Got(Count), Want(Count);
        std::size_t N = 0;
        if (kestrel::filebuf::TakeBuffered(T, Got.data(), Count)) {
          ++FastReads;
          N = Count;
          EXPECT_FALSE(std::ferror(T) || std::feof(T)) << "the indicators are cleared";
        } else {
          N = std::fread(Got.data(), 1, Count, T);
        }
        ASSERT_EQ(N, std::fread(Want.data(), 1, Count, W)) << "step " << Step;
        ASSERT_EQ(Got, Want) << "step " << Step;
        if (N < Count) {
          std::clearerr(T);
          std::clearerr(W);
        }
      }
    }
  }
#ifdef __GLIBC__
  EXPECT_GT(FastTells, 1000) << "the buffer answers most positions";
  EXPECT_GT(FastReads, 1000) << "the buffer serves most small reads";
#endif
}

TEST_P(FileBufferSweep, WritesAgreeWithTheCLibraryOverRandomWritesSeeksAndReads) {
  long FastPuts = 0;
  for (int Step = 0; Step < 4000; ++Step) {
    ASSERT_EQ(ftello(T), ftello(W)) << "step " << Step;
    switch (Random() % 8) {
      case 0: {  // a seek, anywhere up to a little past the end
        const auto To = static_cast<long>(Random() % (kSize + 16));
        ASSERT_EQ(std::fseek(T, To, SEEK_SET), std::fseek(W, To, SEEK_SET));
        break;
      }
      case 1: {  // a read, which a stream being written must be positioned for
        ASSERT_EQ(std::fseek(T, 0, SEEK_CUR), std::fseek(W, 0, SEEK_CUR));
        const std::size_t Count = 1 + Random() % 16;
        std::vector<unsigned char> Got(Count), Want(Count);
        ASSERT_EQ(std::fread(Got.data(), 1, Count, T), std::fread(Want.data(), 1, Count, W));
        ASSERT_EQ(Got, Want) << "step " << Step;
        ASSERT_EQ(std::fseek(T, 0, SEEK_CUR), std::fseek(W, 0, SEEK_CUR));
        break;
      }
      default: {  // a write of a field's size or of a block
        const std::size_t Count = 1 + (Random() % 4 == 0 ? Random() % 3000 : Random() % 16);
        std::vector<unsigned char> Bytes(Count);
        for (unsigned char& B : Bytes) B = static_cast<unsigned char>(Random());
        if (kestrel::filebuf::PutBuffered(T, Bytes.data(), Count)) {
          ++FastPuts;
          EXPECT_FALSE(std::ferror(T) || std::feof(T)) << "the indicators are cleared";
        } else {
          ASSERT_EQ(std::fwrite(Bytes.data(), 1, Count, T), Count);
        }
        ASSERT_EQ(std::fwrite(Bytes.data(), 1, Count, W), Count);
      }
    }
  }
  std::vector<unsigned char> Got(2 * kSize), Want(2 * kSize);
  std::rewind(T);
  std::rewind(W);
  const std::size_t N = std::fread(Got.data(), 1, Got.size(), T);
  ASSERT_EQ(N, std::fread(Want.data(), 1, Want.size(), W));
  EXPECT_EQ(Got, Want) << "the files must hold the same bytes";
#ifdef __GLIBC__
  EXPECT_GT(FastPuts, 1000) << "the buffer takes most small writes";
#endif
}

INSTANTIATE_TEST_SUITE_P(Seeds, FileBufferSweep, ::testing::Values(1u, 2u, 3u, 4u));

// A stream that flushes each line or each write must see every write itself, and one being read
// must be positioned before it is written.
TEST(FileBuffer, AnUnbufferedLineBufferedOrReadStreamIsWrittenByTheCLibrary) {
  for (const int Mode : {_IONBF, _IOLBF}) {
    UniqueFile F(std::tmpfile());
    ASSERT_EQ(std::setvbuf(F.get(), nullptr, Mode, BUFSIZ), 0);
    ASSERT_EQ(std::fputs("a", F.get()), 1);
    EXPECT_FALSE(kestrel::filebuf::PutBuffered(F.get(), "b\n", 2)) << "mode " << Mode;
  }
  TwoReaders Files(64);
  std::FILE* T = Files.Tested.get();
  ASSERT_EQ(std::fgetc(T), std::fgetc(Files.Witness.get()));
  EXPECT_FALSE(kestrel::filebuf::PutBuffered(T, "b", 1));
}

TEST(FileBuffer, AStreamBeingWrittenIsLeftToTheCLibrary) {
  UniqueFile F(std::tmpfile());
  std::fputs("abc", F.get());
  EXPECT_EQ(kestrel::filebuf::BufferedTell(F.get()), -1);
  EXPECT_EQ(ftello(F.get()), 3);
}

}  // namespace
