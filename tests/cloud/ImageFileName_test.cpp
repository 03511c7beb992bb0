// File names of downloaded images: the last path component, decoded and
// without its extension, made safe to join to a folder; changed or long
// names carry a hash so distinct names stay distinct.

#include "cloud/ImageFileName.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace orvexAR {
namespace {

// True for the stem followed by '-' and eight lowercase hex digits, nine characters more than the
// stem: "a_b" needs a name of 12. The length is checked first, so the indexing below stays inside
// the name.
bool hashed(const std::string& name, const std::string& stem) {
  if (name.size() != stem.size() + 9 || name.compare(0, stem.size(), stem) != 0) return false;
  if (name[stem.size()] != '-') return false;
  for (size_t i = stem.size() + 1; i < name.size(); ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(name[i])) || std::isupper(static_cast<unsigned char>(name[i]))) return false;
  }
  return true;
}

// The name must be usable as one path component: no separator, and no leading dot, which also
// rules out "." and "..".
bool safe(const std::string& name) {
  if (name.empty() || name[0] == '.') return false;
  for (unsigned char c : name) {
    if (!std::isalnum(c) && c != '.' && c != '_' && c != '-') return false;
  }
  return true;
}

TEST(ImageFileName, NamesAsATable) {
  struct Case {
    const char* url;
    const char* name;  // "" refused; otherwise the name, or the stem before a hash
    bool withHash;
  };
  // Query and fragment go before the last '/' is looked for, so slashes inside them don't count.
  // "a%41" decodes to "aA", which needs no change and so gets no hash, while "a b" becomes "a_b"
  // and does. An encoded "../" is refused, not repaired.
  const Case cases[] = {
      {"https://h.test/img/photo.jpg", "photo", false},
      {"https://h.test/img/photo.jpg?sig=a/b.c#part/x.y", "photo", false},
      {"https://h.test/a/x.tar.gz", "x.tar", false},
      {"https://h.test/a/Name_2-b", "Name_2-b", false},
      {"https://h.test/dir/", "dir", false},
      {"https://h.test/a%41.jpg", "aA", false},
      {"https://h.test/a b.jpg", "a_b", true},
      {"https://h.test/a%20b.jpg", "a_b", true},
      {"https://h.test/%00x.jpg", "_x", true},
      {"https://h.test/bad%zz.jpg", "bad_zz", true},
      {"https://h.test/..%2F..%2Fx.jpg", "", false},
      {"https://h.test/%2e%2e.jpg", "", false},
      {"https://h.test/.jpg", "", false},
      {"https://h.test/..", "", false},
      {"https://h.test/", "", false},
      {"https://h.test", "", false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    const std::string name = imageFileNameOfUrl(c.url);
    if (c.withHash) {
      EXPECT_TRUE(hashed(name, c.name)) << c.url << " -> " << name;
    } else {
      EXPECT_EQ(name, c.name) << c.url;
    }
  }
  // Names that differ before the safe form differ after it; equal decoded
  // names stay equal.
  EXPECT_NE(imageFileNameOfUrl("https://h/a b.jpg"), imageFileNameOfUrl("https://h/a+b.jpg"));
  // Both have the stem "a_b"; only the hash on the changed one keeps them apart.
  EXPECT_NE(imageFileNameOfUrl("https://h/a b.jpg"), imageFileNameOfUrl("https://h/a_b.jpg"));
  // Host, folder and extension don't enter the hash, just the decoded name.
  EXPECT_EQ(imageFileNameOfUrl("https://h/a b.jpg"), imageFileNameOfUrl("https://x/y/a%20b.png"));
}

TEST(ImageFileName, LongNamesAreCutWithAHash) {
  // 100 characters is the longest name shown to stay whole. 300 and 301 are cut to the same 100,
  // so only the hashes differ.
  const std::string hundred(100, 'n');
  EXPECT_EQ(imageFileNameOfUrl("https://h/" + hundred + ".jpg"), hundred);
  const std::string a = imageFileNameOfUrl("https://h/" + std::string(300, 'n') + ".jpg");
  const std::string b = imageFileNameOfUrl("https://h/" + std::string(301, 'n') + ".jpg");
  EXPECT_TRUE(hashed(a, hundred)) << a;
  EXPECT_TRUE(hashed(b, hundred)) << b;
  EXPECT_NE(a, b);
}

TEST(ImageFileName, EveryNameIsSafeOrRefused) {
  std::mt19937 random(20170101u);
  // Mostly separators, dots, percent signs and hex digits, so that random strings often form
  // escapes and parent-folder names. The fixed seed makes a failure repeatable.
  const std::string bytes = "/%.a-_2 ?#\\:\x01\xff";
  for (int i = 0; i < 20000; ++i) {
    std::string url = "https://h/";
    const int length = int(random() % 24);
    for (int k = 0; k < length; ++k) url.push_back(bytes[random() % bytes.size()]);
    const std::string name = imageFileNameOfUrl(url);
    // An empty result means refused, which is allowed for any input here.
    if (!name.empty()) {
      EXPECT_TRUE(safe(name)) << url << " -> " << name;
    }
  }
}

}  // namespace
}  // namespace orvexAR
