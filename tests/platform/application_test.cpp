// Application title, error-box text and the default handling of exceptions.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <stdexcept>

#include "platform/application.h"
#include "platform/controls.h"
#include "platform/dialogs.h"
#include "platform/io_error.h"
#include "tests/platform/qt_test_support.h"

namespace {

TEST(ApplicationTitle, FileNameCutAtFirstDotRestLowerCase) {
  struct Case {
    const char* path;
    const char* title;
  } cases[] = {
      {"/usr/local/bin/Noxel-2M", "Noxel-2m"},
      {"/home/u/build/bin/Noxel", "Noxel"},
      {"NOXEL.EXE", "Noxel"},
      {"noxel", "noxel"},
      {"./Noxel.2M.bin", "Noxel"},
      {"/a.b/Noxel-2M", "Noxel-2m"},
      {"/x/ÄBC", "Äbc"},
      {"/x/nOXEL-2M.exe", "noxel-2m"},
      {"N", "N"},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::ApplicationTitle(c.path), c.title) << c.path;
}

// The first letter keeps its case.
TEST(ApplicationTitle, ComesFromThisExecutable) {
  EXPECT_EQ(platform::Application->Title(), "platform_qt_test");
}

TEST(ExceptionMessage, RunTimeTextsWithFullStop) {
  struct Case {
    int code;
    const char* text;
  } cases[] = {
      {2, "ファイルが見つかりません."},
      {3, "不正なファイル名です."},
      {4, "オープンしたファイルが多すぎます."},
      {5, "ファイルへのアクセスが拒否されました."},
      {100, "ファイルの末尾以降を読み込みました."},
      {101, "ディスクがいっぱいです."},
      {106, "入力値が数値ではありません."},
      {103, "I/O エラー (103)."},
      {1028, "I/O エラー (1028)."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::ExceptionMessage(std::make_exception_ptr(platform::EInOutError(c.code))), c.text) << c.code;
  }
}

TEST(ExceptionMessage, FullStopOnlyWhenMissing) {
  EXPECT_EQ(platform::ExceptionMessage(std::make_exception_ptr(std::runtime_error("Range check error"))),
            "Range check error.");
  EXPECT_EQ(platform::ExceptionMessage(std::make_exception_ptr(std::runtime_error("Done."))), "Done.");
  EXPECT_EQ(platform::ExceptionMessage(std::make_exception_ptr(std::runtime_error(""))), "");
  EXPECT_EQ(platform::ExceptionMessage(std::make_exception_ptr(42)), "Unknown exception.");
}

// A handler's exception goes to the error box (captioned with the title,
// parented to the main form) and the dispatch reports it; the loop goes on.
TEST(Dispatch, ExceptionShownInErrorBoxOverMainForm) {
  platform::TForm* form = nullptr;
  platform::Application->CreateForm(form);
  form->Show();
  testing_support::DialogAnswerer answerer;
  bool completed = platform::Dispatch([] { throw platform::EInOutError(5); });
  EXPECT_FALSE(completed);
  ASSERT_EQ(answerer.seen.size(), 1u);
  EXPECT_EQ(answerer.seen[0].text, "ファイルへのアクセスが拒否されました.");
  EXPECT_EQ(answerer.seen[0].caption, "platform_qt_test");
  EXPECT_EQ(answerer.seen[0].icon, QMessageBox::Critical);
  EXPECT_EQ(answerer.seen[0].parent, form);
  EXPECT_TRUE(platform::Dispatch([] {}));
  EXPECT_EQ(answerer.seen.size(), 1u);
  platform::Application->FreeForm(form);
}

// Every kind: a close button but no minimise or maximise button, wide enough
// for the caption beside a title bar's icon and buttons, centred on the
// screen.
TEST(Dialogs, ShapedForAWindowManager) {
  testing_support::DialogAnswerer answerer;
  platform::ShowMessage("終了しました");
  platform::ShowInformation("Noxel-2M  Ver.1.10");
  platform::ShowErrorBox(nullptr, "I/O エラー (32).", "a caption much longer than its message");
  ASSERT_EQ(answerer.seen.size(), 3u);
  QFont bold = QApplication::font();
  bold.setBold(true);
  for (const testing_support::SeenDialog& d : answerer.seen) {
    SCOPED_TRACE(d.caption);
    EXPECT_FALSE(d.flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(d.flags & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(d.flags & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(d.flags & Qt::CustomizeWindowHint);  // the hints above are the only ones
    EXPECT_GE(d.frame.width(), platform::CaptionRoom(d.caption));
    // Room for the caption in bold and three title-bar buttons at least.
    int caption = QFontMetrics(bold).horizontalAdvance(QString::fromStdString(d.caption));
    EXPECT_GE(d.frame.width(), caption + 3 * QFontMetrics(bold).height());
    QPoint offCentre = d.frame.center() - d.screen.center();
    EXPECT_LE(offCentre.manhattanLength(), 2) << d.frame.x() << "," << d.frame.y();
  }
}

TEST(Dialogs, InformationAndPlainKinds) {
  testing_support::DialogAnswerer answerer;
  platform::ShowInformation("about text");
  platform::ShowMessage("終了しました");
  ASSERT_EQ(answerer.seen.size(), 2u);
  EXPECT_EQ(answerer.seen[0].caption, "情報");
  EXPECT_EQ(answerer.seen[0].text, "about text");
  EXPECT_EQ(answerer.seen[0].icon, QMessageBox::Information);
  EXPECT_EQ(answerer.seen[1].caption, "platform_qt_test");
  EXPECT_EQ(answerer.seen[1].text, "終了しました");
  EXPECT_EQ(answerer.seen[1].icon, QMessageBox::NoIcon);
}

}  // namespace
