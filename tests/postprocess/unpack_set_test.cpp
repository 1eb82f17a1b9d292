#include "postprocess/unpack_set.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <filesystem>

#include "postprocess/find_archive_sets.h"
#include "postprocess/rar_writer.h"
#include "postprocess/unpack_test_support.h"
#include "support/temp_dir.h"

namespace qel {
namespace {

using Tree = std::map<std::string, std::string>;
using test::RarItem;

bool all_files(const std::filesystem::path& dir, const std::vector<std::string>& files) {
  for (const auto& f : files) {
    if (!std::filesystem::exists(dir / f)) return false;
  }
  return true;
}

class UnpackSet : public ::testing::Test {
 protected:
  // Finds the one set among run_files and unpacks it.
  int unpack(const std::vector<std::string>& run_files, UnpackResult& result,
             const UnpackOptions& options = {}) {
    const auto sets = find_archive_sets(top(), run_files);
    EXPECT_EQ(sets.size(), 1u);
    if (sets.size() != 1) return -2;
    return unpack_set(top(), sets[0], options, result, status);
  }
  std::string top() const { return dir.path().string(); }
  // The tree without the given archive files.
  Tree output(const std::vector<std::string>& archives) const {
    Tree tree = test::tree_of(dir.path());
    for (const auto& a : archives) tree.erase(a);
    return tree;
  }
  bool all_there(const std::vector<std::string>& files) const {
    return all_files(dir.path(), files);
  }
  void write_rar(const std::vector<std::string>& names, const std::vector<RarItem>& items,
                 const test::RarLayout& layout) {
    const auto volumes = test::make_rar(items, layout);
    ASSERT_EQ(volumes.size(), names.size());
    test::write_volumes(dir.path(), names, volumes);
  }

  test::TempDir dir;
  std::string status;
};

// Trees compared by name and size and content, reported by name and size only.
::testing::AssertionResult same_tree(const Tree& got, const Tree& want) {
  if (got == want) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure();
  for (const auto& [name, bytes] : got) {
    failure << "got " << name << " (" << bytes.size() << " bytes)\n";
  }
  for (const auto& [name, bytes] : want) {
    failure << "want " << name << " (" << bytes.size() << " bytes)"
            << (got.count(name) && got.at(name) != bytes ? " differs" : "") << "\n";
  }
  return failure;
}

std::string pattern(std::size_t size, char seed) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(seed + i * 7 + i / 251);
  return s;
}

TEST_F(UnpackSet, RealRarSamplesWithDirectoriesAndLinks) {
  test::write_file(dir / "four.rar", test::uu_fixture("rar4_unicode.rar.uu"));
  UnpackResult result;
  ASSERT_EQ(unpack({"four.rar"}, result), 0) << status;
  const Tree four = output({"four.rar"});
  ASSERT_EQ(four.size(), 2u) << status;
  EXPECT_EQ(four.count("表だよ/新しいフォルダ/新規テキスト ドキュメント.txt"), 1u);
  EXPECT_EQ(four.at("表だよ/漢字長いファイル名long-filename-in-漢字.txt").size(), 5u);

  test::TempDir second;
  test::write_file(second / "five.rar", test::uu_fixture("rar5_unicode.rar.uu"));
  const auto sets = find_archive_sets(second.path().string(), {"five.rar"});
  ASSERT_EQ(sets.size(), 1u);
  ASSERT_EQ(unpack_set(second.path().string(), sets[0], {}, result, status), 0) << status;
  Tree five = test::tree_of(second.path());
  five.erase("five.rar");
  EXPECT_EQ(five["𝒻𝒾𝓁𝑒.txt"].size(), 33u);
  EXPECT_EQ(five["𝒽𝒶𝓇𝒹𝓁𝒾𝓃𝓀.txt"], five["𝒻𝒾𝓁𝑒.txt"]);  // the hard link
  EXPECT_EQ(five["𝓈𝓎𝓂𝓁𝒾𝓃𝓀.txt"], "-> 𝒻𝒾𝓁𝑒.txt");
  EXPECT_EQ(five["𝒹𝒾𝓇_𝓈𝓎𝓂𝓁𝒾𝓃𝓀"], "-> 𝒹𝒾𝓇");
  EXPECT_TRUE(std::filesystem::is_directory(second / "𝒹𝒾𝓇"));
  EXPECT_NE(status.find("Unpack five.rar: 4 files extracted"), std::string::npos) << status;
}

TEST_F(UnpackSet, RarVolumesOfBothVersionsAndNamingSchemes) {
  const std::vector<RarItem> items = {
      {"top/", "", RarItem::Type::directory},
      {"top/a.bin", pattern(25000, 'a')},
      {"top/sub/b.txt", "small"},
      {"c.bin", pattern(40000, 'c')},
      {"empty.txt", ""},
  };
  const Tree expected = {{"top/a.bin", items[1].data},
                         {"top/sub/b.txt", "small"},
                         {"c.bin", items[3].data},
                         {"empty.txt", ""}};
  for (int version : {4, 5}) {
    for (bool new_numbering : {true, false}) {
      for (bool solid : {false, true}) {
        SCOPED_TRACE(testing::Message()
                     << "RAR" << version << " new " << new_numbering << " solid " << solid);
        test::TempDir here;
        test::RarLayout layout;
        layout.version = version;
        layout.volume_data = 10000;
        layout.new_numbering = new_numbering;
        layout.solid = solid;
        const auto volumes = test::make_rar(items, layout);
        std::vector<std::string> names;
        for (std::size_t i = 0; i < volumes.size(); ++i) {
          if (new_numbering) {
            names.push_back("set.part" + std::to_string(i + 1) + ".rar");
          } else {
            names.push_back(i == 0 ? "set.rar" : "set.r0" + std::to_string(i - 1));
          }
        }
        test::write_volumes(here.path(), names, volumes);
        std::reverse(names.begin(), names.end());  // the run's order does not matter
        const auto sets = find_archive_sets(here.path().string(), names);
        ASSERT_EQ(sets.size(), 1u);
        ASSERT_EQ(sets[0].volumes.size(), 7u);
        UnpackResult result;
        status.clear();
        const int r = unpack_set(here.path().string(), sets[0], {}, result, status);
        if (version == 4 && solid && r != 0) {
          // libarchive 3.6 reads no solid RAR4: it must say so, not pretend.
          EXPECT_NE(result.reason.find("solid"), std::string::npos) << status;
          EXPECT_TRUE(all_files(here.path(), names));
          continue;
        }
        ASSERT_EQ(r, 0) << status;
        Tree tree = test::tree_of(here.path());
        for (const auto& n : names) tree.erase(n);
        EXPECT_TRUE(same_tree(tree, expected));
        EXPECT_EQ(result.extracted.size(), 4u);
      }
    }
  }
}

TEST_F(UnpackSet, ArchivesMadeBy7zAndZip) {
  ASSERT_EQ(test::run_in(dir.path(),
                         "mkdir -p src/d && head -c 200000 /dev/urandom > src/r.bin && "
                         "seq 1 50000 > src/d/n.txt && echo hi > src/d/h.txt && "
                         "7zz a -ms=on solid.7z src && 7zz a -mx0 -v60k split.7z src && "
                         "zip -q -r plain.zip src && zip -q -r -0 -s 64k sp.zip src"),
            0);
  const Tree source = test::tree_of(dir / "src");
  std::vector<std::vector<std::string>> runs = {{"solid.7z"}, {}, {"plain.zip"}, {}};
  for (const auto& name : test::files_in(dir.path())) {
    if (name.rfind("split.7z.", 0) == 0) runs[1].push_back(name);
    if (name.rfind("sp.", 0) == 0) runs[3].push_back(name);
  }
  ASSERT_GT(runs[1].size(), 5u);
  ASSERT_GT(runs[3].size(), 5u);
  for (const auto& run : runs) {
    SCOPED_TRACE(run[0]);
    test::TempDir here;
    for (const auto& f : run) std::filesystem::copy_file(dir / f, here / f);
    const auto sets = find_archive_sets(here.path().string(), run);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_TRUE(sets[0].missing.empty());
    UnpackResult result;
    ASSERT_EQ(unpack_set(here.path().string(), sets[0], {}, result, status), 0) << status;
    EXPECT_TRUE(same_tree(test::tree_of(here / "src"), source));
  }
}

TEST_F(UnpackSet, SkipsSameFilesAndNeverOverwritesOthers) {
  const std::string data = pattern(300000, 'x');
  test::RarLayout layout;
  write_rar({"k.rar"},
            {{"same.bin", data},
             {"other.bin", data},
             {"longer.bin", data},
             {"prefix.bin", data},
             {"d", "dir-entry"}},
            layout);
  test::write_file(dir / "same.bin", data);
  test::write_file(dir / "other.bin", "other");
  test::write_file(dir / "longer.bin", data + "tail");
  std::string changed = data;
  changed[250000] ^= 1;  // equal for the first blocks, then different
  test::write_file(dir / "prefix.bin", changed);
  std::filesystem::create_directory(dir / "d");  // a directory where a file is to go

  UnpackResult result;
  ASSERT_EQ(unpack({"k.rar"}, result), 0) << status;
  EXPECT_EQ(result.skipped, (std::vector<std::string>{"same.bin"}));
  const Tree tree = output({"k.rar"});
  EXPECT_EQ(tree.at("same.bin"), data);
  EXPECT_EQ(tree.at("other.bin"), "other");
  EXPECT_EQ(tree.at("other (1).bin"), data);
  EXPECT_EQ(tree.at("longer.bin"), data + "tail");
  EXPECT_EQ(tree.at("longer (1).bin"), data);
  EXPECT_EQ(tree.at("prefix.bin"), changed);
  EXPECT_EQ(tree.at("prefix (1).bin"), data);
  EXPECT_EQ(tree.at("d (1)"), "dir-entry");
  EXPECT_EQ(tree.size(), 8u);
  EXPECT_NE(status.find("other.bin exists with other content; written as other (1).bin"),
            std::string::npos)
      << status;

  // Again: everything is there now, nothing new is written.
  status.clear();
  ASSERT_EQ(unpack({"k.rar"}, result), 0) << status;
  EXPECT_TRUE(result.extracted.empty()) << status;
  EXPECT_EQ(result.skipped.size(), 5u);
  EXPECT_TRUE(same_tree(output({"k.rar"}), tree));
}

TEST_F(UnpackSet, UnsafeEntriesStayInsideAndFailTheSet) {
  test::TempDir outside;
  const std::string script =
      "import zipfile, stat\n"
      "z = zipfile.ZipFile('evil.zip', 'w')\n"
      "z.writestr('good.txt', 'good')\n"
      "z.writestr('../up.txt', 'up')\n"
      "z.writestr('/tmp/abs-" +
      outside.path().filename().string() +
      ".txt', 'abs')\n"
      "def link(name, target):\n"
      "    i = zipfile.ZipInfo(name)\n"
      "    i.create_system = 3\n"
      "    i.external_attr = (stat.S_IFLNK | 0o777) << 16\n"
      "    z.writestr(i, target)\n"
      "link('out', '" +
      outside.path().string() +
      "')\n"
      "z.writestr('out/through.txt', 'through')\n"
      "link('in', 'sub')\n"
      "z.writestr('sub/x.txt', 'x')\n"
      "z.writestr('in/y.txt', 'y')\n"
      "i = zipfile.ZipInfo('suid.sh')\n"
      "i.create_system = 3\n"
      "i.external_attr = (stat.S_IFREG | 0o6755) << 16\n"
      "z.writestr(i, 'echo')\n"
      "z.close()\n";
  test::write_file(dir / "make.py", script);
  ASSERT_EQ(test::run_in(dir.path(), "python3 make.py"), 0);
  UnpackOptions options;
  options.delete_archives = true;
  UnpackResult result;
  EXPECT_EQ(unpack({"evil.zip"}, result, options), -1);

  EXPECT_TRUE(std::filesystem::is_empty(outside.path()));
  EXPECT_FALSE(std::filesystem::exists(dir.path().parent_path() / "up.txt"));
  EXPECT_FALSE(std::filesystem::exists("/tmp/abs-" + outside.path().filename().string() + ".txt"));
  const Tree tree = output({"evil.zip", "make.py"});
  EXPECT_EQ(
      tree,
      (Tree{{"good.txt", "good"}, {"in", "-> sub"}, {"sub/x.txt", "x"}, {"suid.sh", "echo"}}));
  struct stat st;
  ASSERT_EQ(::stat((dir / "suid.sh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07000, 0u);
  for (const char* name :
       {"refused ../up.txt", "refused /tmp/abs", "refused out:", "refused out/through.txt",
        "refused in/y.txt", "failed, 5 entries refused", "archives kept"}) {
    EXPECT_NE(status.find(name), std::string::npos) << name << "\n" << status;
  }
  EXPECT_TRUE(std::filesystem::exists(dir / "evil.zip"));  // a failed set keeps its archive
}

TEST_F(UnpackSet, EncryptionLibarchiveCannotReadIsSaidPlainly) {
  for (int version : {4, 5}) {
    test::TempDir here;
    test::RarLayout layout;
    layout.version = version;
    test::write_file(
        here / "enc.rar",
        test::make_rar({{"plain.txt", "p"}, {"secret.txt", "s", RarItem::Type::file, true}},
                       layout)[0]);
    const auto sets = find_archive_sets(here.path().string(), {"enc.rar"});
    ASSERT_EQ(sets.size(), 1u);
    UnpackOptions options;
    options.passwords = {"pw"};
    options.delete_archives = true;
    UnpackResult result;
    status.clear();
    EXPECT_EQ(unpack_set(here.path().string(), sets[0], options, result, status), -1);
    EXPECT_EQ(result.reason, "encrypted RAR not supported");
    EXPECT_NE(status.find("Unpack enc.rar: failed, encrypted RAR not supported; archives kept"),
              std::string::npos)
        << status;
    EXPECT_TRUE(std::filesystem::exists(here / "enc.rar"));
  }
  // Headers encrypted: nothing can be read, the set is refused before libarchive sees it.
  test::RarLayout hidden;
  hidden.version = 5;
  hidden.encrypted_headers = true;
  write_rar({"hidden.rar"}, {{"x", "y"}}, hidden);
  UnpackResult hidden_result;
  EXPECT_EQ(unpack({"hidden.rar"}, hidden_result), -1);
  EXPECT_EQ(hidden_result.reason, "encrypted RAR not supported");
  std::filesystem::remove(dir / "hidden.rar");

  ASSERT_EQ(test::run_in(dir.path(),
                         "echo s > s.txt && 7zz a -psecret e.7z s.txt && "
                         "7zz a -psecret -mhe=on eh.7z s.txt && rm s.txt"),
            0);
  for (const char* name : {"e.7z", "eh.7z"}) {
    UnpackResult result;
    UnpackOptions options;
    options.passwords = {"secret"};
    EXPECT_EQ(unpack({name}, result, options), -1);
    EXPECT_EQ(result.reason, "encrypted 7z not supported") << name;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "s.txt"));
}

TEST_F(UnpackSet, ZipPasswordsAreTriedInTurn) {
  ASSERT_EQ(test::run_in(dir.path(),
                         "seq 1 20000 > s.txt && zip -q -P secret crypt.zip s.txt && "
                         "7zz a -tzip -psecret -mem=AES256 aes.zip s.txt && "
                         "mv s.txt expected.txt"),
            0);
  const std::string expected = test::read_file(dir / "expected.txt");
  struct Case {
    std::vector<std::string> passwords;
    int result;
    const char* reason_start;
  };
  const Case cases[] = {
      {{}, -1, "a password is needed"},
      {{"wrong"}, -1, "no password fits"},
      {{"wrong", "also wrong", "secret"}, 0, ""},
      {{"secret", "wrong"}, 0, ""},
  };
  for (const char* archive : {"crypt.zip", "aes.zip"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << archive << " " << c.passwords.size());
      std::filesystem::remove(dir / "s.txt");
      status.clear();
      UnpackOptions options;
      options.passwords = c.passwords;
      UnpackResult result;
      EXPECT_EQ(unpack({archive}, result, options), c.result) << status;
      EXPECT_EQ(result.reason.rfind(c.reason_start, 0), 0u) << result.reason;
      if (c.result == 0) {
        EXPECT_EQ(test::read_file(dir / "s.txt"), expected);
      } else {
        EXPECT_FALSE(std::filesystem::exists(dir / "s.txt"));
      }
      for (const auto& p : c.passwords) {
        EXPECT_EQ(status.find(p), std::string::npos) << "password in the log: " << status;
      }
    }
  }
}

TEST_F(UnpackSet, BrokenSetsFailAndKeepTheirArchives) {
  const std::vector<RarItem> items = {{"ok.bin", pattern(5000, 'o')},
                                      {"bad.bin", pattern(30000, 'b')}};
  for (int version : {4, 5}) {
    SCOPED_TRACE(version);
    test::RarLayout layout;
    layout.version = version;
    layout.volume_data = 20000;
    auto volumes = test::make_rar(items, layout);
    ASSERT_EQ(volumes.size(), 2u);
    volumes[1][volumes[1].size() / 2] ^= 0x55;  // inside bad.bin's second half

    test::TempDir crc;
    test::write_volumes(crc.path(), {"c.part1.rar", "c.part2.rar"}, volumes);
    auto sets = find_archive_sets(crc.path().string(), {"c.part1.rar", "c.part2.rar"});
    ASSERT_EQ(sets.size(), 1u);
    UnpackOptions options;
    options.delete_archives = true;
    UnpackResult result;
    status.clear();
    EXPECT_EQ(unpack_set(crc.path().string(), sets[0], options, result, status), -1);
    EXPECT_NE(result.reason.find("bad.bin"), std::string::npos) << result.reason;
    EXPECT_NE(status.find("Unpack c.part1.rar: failed, bad.bin"), std::string::npos) << status;
    EXPECT_FALSE(std::filesystem::exists(crc / "bad.bin"));  // no half-checked file stays
    EXPECT_EQ(test::read_file(crc / "ok.bin"), items[0].data);
    EXPECT_TRUE(std::filesystem::exists(crc / "c.part1.rar"));
    EXPECT_TRUE(std::filesystem::exists(crc / "c.part2.rar"));

    // The last volume never came: nothing in the names says so, libarchive does.
    test::TempDir cut;
    test::write_volumes(cut.path(), {"c.part1.rar"}, volumes);
    sets = find_archive_sets(cut.path().string(), {"c.part1.rar"});
    ASSERT_EQ(sets.size(), 1u);
    status.clear();
    EXPECT_EQ(unpack_set(cut.path().string(), sets[0], options, result, status), -1);
    EXPECT_NE(status.find("Unpack c.part1.rar: failed, "), std::string::npos) << status;
    EXPECT_FALSE(std::filesystem::exists(cut / "bad.bin"));
    EXPECT_TRUE(std::filesystem::exists(cut / "c.part1.rar"));
  }
  // A gap in the numbering is named before anything is read.
  test::RarLayout layout;
  layout.volume_data = 10000;
  write_rar({"g.part1.rar", "g.part2.rar", "g.part3.rar", "g.part4.rar"},
            {{"f", pattern(40000, 'g')}}, layout);
  UnpackResult result;
  EXPECT_EQ(unpack({"g.part1.rar", "g.part2.rar", "g.part4.rar"}, result), -1);
  EXPECT_EQ(result.reason, "missing volume g.part3.rar");
  EXPECT_NE(
      status.find("Unpack g.part1.rar: failed, missing volume g.part3.rar; archives kept\r\n"),
      std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir / "f"));
}

TEST_F(UnpackSet, DeletesVolumesOnlyWhenAskedAndAllIsWell) {
  test::RarLayout layout;
  layout.volume_data = 1000;
  write_rar({"v.part1.rar", "v.part2.rar", "v.part3.rar"}, {{"f", pattern(2500, 'v')}}, layout);
  const std::vector<std::string> run = {"v.part1.rar", "v.part2.rar", "v.part3.rar"};
  UnpackResult result;
  ASSERT_EQ(unpack(run, result), 0) << status;
  EXPECT_TRUE(all_there(run));  // the default keeps them
  UnpackOptions options;
  options.delete_archives = true;
  ASSERT_EQ(unpack(run, result, options), 0) << status;
  EXPECT_TRUE(result.archives_deleted);
  EXPECT_EQ(test::files_in(dir.path()), (std::vector<std::string>{"f"}));
  EXPECT_NE(status.find("Unpack v.part1.rar: 3 archive volumes deleted\r\n"), std::string::npos);
}

TEST_F(UnpackSet, ReportsProgressAndStops) {
  test::RarLayout layout;
  layout.volume_data = 1 << 20;
  write_rar({"p.part1.rar", "p.part2.rar", "p.part3.rar"},
            {{"done.bin", pattern(100000, 'd')}, {"big.bin", pattern(2500000, 'p')}}, layout);
  const std::vector<std::string> run = {"p.part1.rar", "p.part2.rar", "p.part3.rar"};
  std::uint64_t last = 0, total = 0;
  bool monotonic = true;
  UnpackOptions options;
  options.block_size = 64 * 1024;
  options.progress = [&](std::uint64_t done, std::uint64_t all) {
    monotonic = monotonic && done >= last && done <= all;
    last = done;
    total = all;
  };
  UnpackResult result;
  ASSERT_EQ(unpack(run, result, options), 0) << status;
  EXPECT_TRUE(monotonic);
  EXPECT_GT(total, 2600000u);
  EXPECT_EQ(last, total);

  test::TempDir here;
  for (const auto& f : run) std::filesystem::copy_file(dir / f, here / f);
  int polls = 0;
  options.progress = nullptr;
  options.cancelled = [&] { return ++polls > 10; };
  const auto sets = find_archive_sets(here.path().string(), run);
  ASSERT_EQ(sets.size(), 1u);
  status.clear();
  EXPECT_EQ(unpack_set(here.path().string(), sets[0], options, result, status), -1);
  EXPECT_TRUE(result.cancelled);
  EXPECT_NE(status.find("failed, stopped"), std::string::npos) << status;
  EXPECT_EQ(test::read_file(here / "done.bin"), pattern(100000, 'd'));
  EXPECT_FALSE(std::filesystem::exists(here / "big.bin"));  // the file cut short is removed
}

TEST_F(UnpackSet, BoundsTheExpansionRatio) {
  ASSERT_EQ(test::run_in(dir.path(),
                         "mkdir z && head -c 20000000 /dev/zero > z/zeros && "
                         "echo a > z/a && zip -q -9 -r bomb.zip z && rm -r z"),
            0);
  UnpackOptions options;
  options.max_ratio = 100;
  UnpackResult result;
  EXPECT_EQ(unpack({"bomb.zip"}, result, options), -1);
  EXPECT_NE(result.reason.find("100 times"), std::string::npos) << result.reason;
  EXPECT_EQ(test::files_in(dir.path()), (std::vector<std::string>{"bomb.zip"}));
  EXPECT_FALSE(std::filesystem::exists(dir / "z"));
  options.max_ratio = 0;
  EXPECT_EQ(unpack({"bomb.zip"}, result, options), 0) << status;
}

// A small file system of its own; needs root (CI runs the tests so), skipped elsewhere.
class SmallDisk {
 public:
  explicit SmallDisk(const std::filesystem::path& at, const std::string& options) : at_(at) {
    mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
};

TEST_F(UnpackSet, FullDiskStopsTheSetAndRemovesItsOutput) {
  std::filesystem::create_directory(dir / "disk");
  SmallDisk disk(dir / "disk", "size=8m");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  const std::filesystem::path target = dir / "disk";
  test::write_file(target / "before.txt", "mine");
  test::RarLayout layout;
  layout.volume_data = 3 << 20;
  // 1 + 1 MiB fit in the 3 MiB the volumes leave; the 3 MiB file does not.
  const auto volumes = test::make_rar({{"d/one.bin", pattern(1 << 20, '1')},
                                       {"d/two.bin", pattern(1 << 20, '2')},
                                       {"three.bin", pattern(3 << 20, '3')}},
                                      layout);
  const std::vector<std::string> names = {"f.part1.rar", "f.part2.rar"};
  test::write_volumes(target, names, volumes);
  const auto sets = find_archive_sets(target.string(), names);
  ASSERT_EQ(sets.size(), 1u);
  UnpackOptions options;
  options.delete_archives = true;
  UnpackResult result;
  EXPECT_EQ(unpack_set(target.string(), sets[0], options, result, status), -1);
  EXPECT_TRUE(result.disk_full);
  EXPECT_NE(status.find("Unpack f.part1.rar: failed, not enough disk space for three.bin"),
            std::string::npos)
      << status;
  EXPECT_NE(status.find("its output removed; archives kept"), std::string::npos) << status;
  EXPECT_EQ(test::files_in(target),
            (std::vector<std::string>{"before.txt", "f.part1.rar", "f.part2.rar"}));
  EXPECT_FALSE(std::filesystem::exists(target / "d"));
  EXPECT_TRUE(result.extracted.empty());
}

TEST_F(UnpackSet, NoRoomForMoreFilesCountsAsAFullDisk) {
  std::filesystem::create_directory(dir / "disk");
  // Room for the volume and two more files: the third cannot be created.
  SmallDisk disk(dir / "disk", "size=8m,nr_inodes=4");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  const std::filesystem::path target = dir / "disk";
  test::RarLayout layout;
  test::write_file(target / "many.rar",
                   test::make_rar({{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}}, layout)[0]);
  const auto sets = find_archive_sets(target.string(), {"many.rar"});
  ASSERT_EQ(sets.size(), 1u);
  UnpackResult result;
  EXPECT_EQ(unpack_set(target.string(), sets[0], {}, result, status), -1);
  EXPECT_TRUE(result.disk_full) << status;
  EXPECT_NE(status.find("failed, disk full, cannot create "), std::string::npos) << status;
  EXPECT_EQ(test::files_in(target), (std::vector<std::string>{"many.rar"}));
}

}  // namespace
}  // namespace qel
