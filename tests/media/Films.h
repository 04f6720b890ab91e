// The films the media tests play, written once per test run into a private folder.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "support/TempFolder.h"
#include "support/TestFilm.h"

namespace kelvane::mediatest {

class FilmFolder {
 public:
  static FilmFolder& Instance() {
    // Made on the first call and kept until the process exits, so all tests in one run share the
    // folder and its films.
    static FilmFolder folder;
    return folder;
  }
  // Only builds the path; nothing is created there.
  std::filesystem::path Path(const std::string& name) const { return folder_.Path() / name; }

  // The film with these options, written on first use.
  std::string Film(const testfilm::TestFilmOptions& o) {
    // Serves as both map key and file name. The matrix is always named, the flags only when set: a
    // tagged full-range BT.709 film has "_709_full_tagged".
    const std::string key = testfilm::KindName(o.Kind) + "_" + std::to_string(o.Width) + "x" +
                            std::to_string(o.Height) + "_" + std::to_string(o.Frames) + "f_" +
                            std::to_string(o.FpsNum) + "-" + std::to_string(o.FpsDen) + "_sar" +
                            std::to_string(o.SarNum) + "-" + std::to_string(o.SarDen) +
                            (o.ColourBlocks ? "_blocks" : "") +
                            (o.Matrix == testfilm::ColourMatrix::Bt709 ? "_709" : "_601") +
                            (o.FullRange ? "_full" : "") + (o.Tagged ? "_tagged" : "") + "_gop" +
                            std::to_string(o.GopSize) + "_t" + std::to_string(o.FirstTimestamp) +
                            testfilm::Extension(o.Kind);
    auto it = films_.find(key);
    if (it == films_.end()) {
      const std::string path = Path(key).string();
      // Written before it is entered in the map, so if writing throws, the next request tries
      // again.
      testfilm::WriteTestFilm(path, o);
      it = films_.emplace(key, path).first;
    }
    // Later callers get this same file, so a test that needs damaged bytes must change a copy
    // under another name.
    return it->second;
  }

 private:
  FilmFolder() = default;
  test::TempFolder folder_{"media"};
  std::map<std::string, std::string> films_;
};

inline std::string Film(const testfilm::TestFilmOptions& o) {
  return FilmFolder::Instance().Film(o);
}

}  // namespace kelvane::mediatest
