#include <gtest/gtest.h>

#include <string>

#include "app/status_window_mirror.h"
#include "run/run_view.h"
#include "run/status_window_text.h"

namespace qel {
namespace {

// What the window's document would hold: the mirror's changes applied to a plain string.
class DocumentView : public RunView {
 public:
  void status_window_remove_front(std::size_t count) override {
    document.remove(0, mirror.remove_front(count));
  }
  void status_window_append(std::string_view text) override { document += mirror.append(text); }
  void message_box(std::string_view) override {}

  StatusWindowMirror mirror;
  QString document;
};

// The run's text as the window shows it once a cut inside a character took that character.
QString expected(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
  return shown_text(text.substr(start));
}

TEST(StatusWindowMirror, ShowsUtf8WithoutCarriageReturns) {
  EXPECT_EQ(shown_text("a\r\nb\r\n"), QStringLiteral("a\nb\n"));
  EXPECT_EQ(shown_text("caf\xC3\xA9 \xE6\x97\xA5"), QString::fromUtf8("caf\xC3\xA9 \xE6\x97\xA5"));
  // A byte outside a valid sequence shows as one replacement character each.
  EXPECT_EQ(shown_text("a\xE9z\xC3"), QStringLiteral("a\uFFFDz\uFFFD"));
  EXPECT_EQ(shown_text("\xF0\x9F\x98\x80").size(), 2);  // one character, two UTF-16 units
}

TEST(StatusWindowMirror, DocumentFollowsTheBoundedTextThroughCutsInsideCharacters) {
  DocumentView view;
  StatusWindowText text;
  // Messages of varying length with two- to four-byte characters, so the cuts from the front
  // land on every kind of byte, and a status line of server text with a stray byte.
  const std::string pieces[] = {"Downloading caf\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC.mp3 part",
                                "\xF0\x9F\x98\x80 done\r\n", "211 bad \xFF byte"};
  for (int i = 0; i < 6000; ++i) {
    std::string message = pieces[i % 4] + std::to_string(i);
    if (i % 7 == 0) message += "\r\n";
    text.add(message, &view);
    if (i % 500 == 0 || i > 5990) {
      ASSERT_EQ(view.document, expected(text.text())) << "after message " << i;
    }
  }
  EXPECT_LE(text.text().size(), StatusWindowText::kBound + 2);
  EXPECT_EQ(view.mirror.shown_size(), view.document.size());
  text.clear(&view);
  EXPECT_TRUE(view.document.isEmpty());
}

}  // namespace
}  // namespace qel
