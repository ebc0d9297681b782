/*
 * Checks how the name of an attachment becomes a file name and then a new file. SafeAttachmentName
 * rewrites and shortens the name, NumberedAttachmentName puts a number before the extension, and
 * TIdAttachmentFolder creates the file under a name not yet taken.
 */
#include "reader/IdAttachmentName.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/support/TestSupport.h"

namespace {

TEST(AttachmentNameTest, SafeNames) {
  const std::string longStem(300, 'a');
  const std::string chinese = "\xE4\xB8\xAD";  // 3 bytes
  std::string longChinese;
  for (int i = 0; i < 100; ++i) longChinese += chinese;
  // In the first path each slash becomes "_", dot runs shrink to one and the leading dot goes:
  // ".._.._etc_passwd" ends as "_._etc_passwd". In the last row ".txt" leaves 251 bytes, room for
  // 83 characters of 3 bytes, hence 249.
  const struct {
    std::string name;
    std::string safe;
  } cases[] = {
      {"report.pdf", "report.pdf"},
      {"中文 報告.txt", "中文 報告.txt"},
      {"../../etc/passwd", "_._etc_passwd"},
      {"..\\..\\boot.ini", "_._boot.ini"},
      {"a..b...txt", "a.b.txt"},
      {".bashrc", "bashrc"},
      {" . .hidden", "hidden"},
      {"line\r\nbreak\t\x1b[31m\x7f.txt", "linebreak[31m.txt"},
      {std::string("nul\0byte", 8), "nulbyte"},
      {"c1\xC2\x85x", "c1x"},
      {"", "attachment-3"},
      {"..", "attachment-3"},
      {"\r\n", "attachment-3"},
      {"/", "_"},
      {longStem + ".pdf", std::string(251, 'a') + ".pdf"},
      // Cut on a character boundary: 85 characters (255 bytes) fit.
      {longChinese, longChinese.substr(0, 255)},
      {longChinese + ".txt", longChinese.substr(0, 249) + ".txt"},
  };
  for (const auto& c : cases) {
    const std::string safe = SafeAttachmentName(c.name, 3);
    EXPECT_EQ(safe, c.safe) << c.name;
    EXPECT_LE(safe.size(), 255u);
  }
  EXPECT_EQ(NumberedAttachmentName("report.pdf", 2), "report-2.pdf");
  EXPECT_EQ(NumberedAttachmentName("README", 12), "README-12");
  // The stem gives up two characters for "-2", so the length stays at 249 + 2 + 4 = 255.
  EXPECT_EQ(NumberedAttachmentName(std::string(251, 'a') + ".pdf", 2),
            std::string(249, 'a') + "-2.pdf");
}

TEST(AttachmentNameTest, FilesAreNewAndStayInTheFolder) {
  TTempDir outside;
  TTempDir dir;
  WriteFileBytes(dir.File("taken.txt"), "keep");
  // The link's target does not exist, so a create that followed the link would make victim.txt,
  // which the lstat below would find.
  ASSERT_EQ(symlink(outside.File("victim.txt").c_str(), dir.File("link.txt").c_str()), 0);
  TIdAttachmentFolder folder(dir.Path());
  const struct {
    std::string name;
    std::string saved;
  } cases[] = {
      {"taken.txt", "taken-2.txt"},
      {"taken.txt", "taken-3.txt"},
      {"link.txt", "link-2.txt"},  // the link is never followed
      {"../../escape.txt", "_._escape.txt"},
      {"", "attachment-5"},
  };
  for (const auto& c : cases) {
    std::string saved;
    const int fd = folder.CreateFile(c.name, 5, saved);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "new", 3), 3);
    close(fd);
    EXPECT_EQ(saved, c.saved) << c.name;
    EXPECT_EQ(ReadFileBytes(dir.File(saved)), "new");
  }
  EXPECT_EQ(ReadFileBytes(dir.File("taken.txt")), "keep");
  struct stat info;
  EXPECT_NE(lstat(outside.File("victim.txt").c_str(), &info), 0);
  EXPECT_THROW(TIdAttachmentFolder(dir.File("missing")), EIdAttachmentSaveError);
  EXPECT_THROW(TIdAttachmentFolder(dir.File("taken.txt")), EIdAttachmentSaveError);
}

}  // namespace
