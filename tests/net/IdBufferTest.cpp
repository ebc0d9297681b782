/*
 * Tests the two byte buffers: taking data from the front, counting it, and refusing bad counts.
 * TIdSimpleBuffer reports each removal to a callback, while TIdManagedBuffer keeps consumed bytes
 * in place and packs them away later. Its size, position and seeks therefore have to be measured
 * from the first unread byte.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "net/IdTCPConnection.h"

TEST(IdSimpleBuffer, RemovesFromTheFrontAndReportsIt) {
  int64_t removed = 0;
  TIdSimpleBuffer buffer([&](TIdSimpleBuffer&, int64_t count) { removed += count; });
  buffer.WriteText("abcdef");
  EXPECT_EQ(buffer.ExtractBytes(2), "ab");
  EXPECT_EQ(buffer.Bytes(), "cdef");
  buffer.RemoveBytes(4);
  EXPECT_EQ(buffer.Size(), 0);
  // The callback saw both ways of removing: 2 bytes extracted and 4 removed.
  EXPECT_EQ(removed, 6);
  try {
    buffer.RemoveBytes(1);
    FAIL() << "no exception";
  } catch (const EIdNotEnoughDataInBuffer& error) {
    EXPECT_STREQ(error.what(), "Not enough data in buffer.");
  }
}

TEST(IdManagedBuffer, SizePositionAndSeeksCountFromTheUnreadBytes) {
  TIdManagedBuffer buffer;
  buffer.Append("0123456789", 10);
  // Four bytes are consumed but still stored, so offset 0 now means the digit 4.
  buffer.RemoveBytes(4);
  EXPECT_EQ(buffer.ConsumedCount(), 4);
  EXPECT_EQ(buffer.Size(), 6);
  EXPECT_EQ(std::string(buffer.UnreadStart(), 6), "456789");
  EXPECT_EQ(buffer.Seek(0, TSeekOrigin::soEnd), 6);
  // Position 1 is the digit 5, so the two bytes read next are "56" and the position moves to 3.
  EXPECT_EQ(buffer.Seek(1, TSeekOrigin::soBeginning), 1);
  char two[2];
  EXPECT_EQ(buffer.Read(two, 2), 2);
  EXPECT_EQ(std::string(two, 2), "56");
  EXPECT_EQ(buffer.Position(), 3);
  EXPECT_EQ(buffer.Seek(-100, TSeekOrigin::soCurrent), 0);  // never before the unread start
  // The new size counts unread bytes as well: the first three, "456", stay and the rest is cut
  // off.
  buffer.SetSize(3);
  EXPECT_EQ(std::string(buffer.UnreadStart(), static_cast<size_t>(buffer.Size())), "456");
  EXPECT_EQ(buffer.ExtractBytes(3), "456");
  EXPECT_EQ(buffer.ConsumedCount(), 0);  // emptied: cleared
}

TEST(IdManagedBuffer, PacksOnceWhenConsumedBytesReachTheThreshold) {
  TIdManagedBuffer buffer;
  std::string queued;
  // Numbers from 1000 to 5999 keep four digits, so each line is exactly 10 bytes and line i starts
  // at i * 10.
  for (int i = 0; i < 5000; ++i) queued += "line " + std::to_string(1000 + i) + "\n";  // 10 bytes
  ASSERT_EQ(queued.size(), 50000u);
  buffer.Append(queued.data(), static_cast<int64_t>(queued.size()));
  for (int i = 0; i < 4000; ++i) {
    ASSERT_EQ(buffer.ExtractBytes(10), queued.substr(static_cast<size_t>(i) * 10, 10));
    // 3277 lines make 32770 consumed bytes, the first count past 32768.
    ASSERT_EQ(buffer.PackCount(), i + 1 >= 3277 ? 1 : 0) << i;
  }
  // Packing set the consumed count back to zero; the 723 lines extracted afterwards account for
  // these 7230 bytes.
  EXPECT_EQ(buffer.ConsumedCount(), 40000 - 32770);
  EXPECT_EQ(std::string(buffer.UnreadStart(), static_cast<size_t>(buffer.Size())),
            queued.substr(40000));
}

// A negative count would copy from before the unread bytes; it is refused
// and the buffer keeps what it held.
TEST(IdBuffers, NegativeCountsAreRefusedAndChangeNothing) {
  TIdSimpleBuffer simple;
  simple.WriteText("abcdef");
  TIdManagedBuffer managed;
  managed.Append("abcdef", 6);
  managed.RemoveBytes(2);
  const std::function<void()> calls[] = {
      [&] { simple.ExtractBytes(-3); }, [&] { simple.RemoveBytes(-1); },
      [&] { managed.ExtractBytes(-3); }, [&] { managed.RemoveBytes(-1); },
      [&] { managed.Append("x", -1); },
  };
  for (const auto& call : calls) {
    try {
      call();
      ADD_FAILURE() << "no exception";
    } catch (const EIdNegativeCount& error) {
      // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
      // number after the minus sign open.
      EXPECT_EQ(error.Message().rfind("Byte count must not be negative: -", 0), 0u)
          << error.Message();
    }
  }
  EXPECT_EQ(simple.Bytes(), "abcdef");
  // The two bytes consumed before the calls are still counted, and the four unread ones follow
  // intact.
  EXPECT_EQ(managed.ConsumedCount(), 2);
  EXPECT_EQ(managed.ExtractBytes(4), "cdef");
}
