// The Qt error box: a real message box on the application's thread, the previous box elsewhere.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Core.h"
#include "ErrorBox.h"
#include "QtDriver.h"

namespace {

using kestrel::test::ModalScript;

std::vector<std::string>& Fallback() {
  static std::vector<std::string> Got;
  return Got;
}

class ErrorBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SavedLog_ = LogErrorsToFile;
    LogErrorsToFile = false;
    Fallback().clear();
    // As the plug-in's start does, over a box of the test's own.
    kestrel::SetErrorBox([](const std::string& M) { Fallback().push_back(M); });
    kestrel::InstallQtErrorBox();
  }
  void TearDown() override {
    kestrel::SetErrorBox(nullptr);
    LogErrorsToFile = SavedLog_;
  }

 private:
  bool SavedLog_ = true;
};

TEST_F(ErrorBoxTest, WithoutApplicationTheBoxInstalledBeforeGetsTheMessage) {
  ASSERT_EQ(QCoreApplication::instance(), nullptr);
  kestrel::InstallQtErrorBox();  // a second start must not make the Qt box its own fallback
  EXPECT_EQ(kestrel::GetErrorBox(), &kestrel::QtErrorBox);
  ReportError(kestrel::msg::ReadError.Str());
  EXPECT_EQ(Fallback(), std::vector<std::string>{kestrel::msg::ReadError.Str()});
}

TEST_F(ErrorBoxTest, OnTheApplicationThreadAModalQtMessageBoxShows) {
  int Argc = 1;
  char Arg0[] = "errorbox-test";
  char* Argv[] = {Arg0, nullptr};
  const auto App = std::make_unique<QApplication>(Argc, Argv);
  ASSERT_EQ(kestrel::GetErrorBox(), &kestrel::QtErrorBox);

  struct Case {
    std::string Message;  // Windows-1251
    const char* Shown;    // UTF-8
  };
  const Case Cases[] = {
      {kestrel::msg::ReadError.Str(), "Ошибка чтения файла"},
      // A class name read from a file is shown as it is, never as markup.
      {kestrel::msg::ReadUnregistered.Str() + "<b>TArray</b>",
       "Чтение незарегистрированного объекта <b>TArray</b>"},
      {"\xC0\x98z", "А?z"},  // the one byte without a character
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Shown);
    bool Seen = false;
    ModalScript Script;
    Script.Then("QMessageBox", [&](QWidget* D) {
      auto* Box = qobject_cast<QMessageBox*>(D);
      ASSERT_NE(Box, nullptr);
      Seen = true;
      EXPECT_EQ(Box->parentWidget(), nullptr) << "the box has no owner window";
      EXPECT_EQ(Box->windowModality(), Qt::ApplicationModal);
      EXPECT_EQ(Box->icon(), QMessageBox::Critical);
      EXPECT_EQ(Box->windowTitle(), QString::fromUtf8("Ошибка"));
      EXPECT_EQ(Box->text(), QString::fromUtf8(C.Shown));
      EXPECT_EQ(Box->textFormat(), Qt::PlainText);
      EXPECT_EQ(Box->standardButtons(), QMessageBox::Ok);
      EXPECT_EQ(Box->buttons().size(), 1);
      QTest::mouseClick(Box->button(QMessageBox::Ok), Qt::LeftButton);
    });
    Script.Start();
    ReportError(C.Message);  // returns once the box is closed
    EXPECT_TRUE(Seen);
    EXPECT_TRUE(Script.Done());
    EXPECT_TRUE(Fallback().empty());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  }

  // Off the application's thread no widget may be made: the previous box gets the message.
  std::thread Worker([] { ReportError(kestrel::msg::WriteError.Str()); });
  Worker.join();
  EXPECT_EQ(Fallback(), std::vector<std::string>{kestrel::msg::WriteError.Str()});
}

}  // namespace
