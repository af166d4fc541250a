// SPDX-License-Identifier: Apache-2.0
// The Qt error box: a real message box on the application's thread, the previous box elsewhere.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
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
    QCoreApplication::processEvents();  // back in the event loop: the next report is a burst
  }

  // Off the application's thread no widget may be made: the previous box gets the message.
  std::thread Worker([] { ReportError(kestrel::msg::WriteError.Str()); });
  Worker.join();
  EXPECT_EQ(Fallback(), std::vector<std::string>{kestrel::msg::WriteError.Str()});
}

// The reports of one load, made before control returns to the event loop, are one burst:
// its first message shows as a box, then one box sums up the rest; the log has them all.
TEST_F(ErrorBoxTest, ABurstShowsItsFirstMessageThenOneBoxForTheRest) {
  int Argc = 1;
  char Arg0[] = "errorbox-test";
  char* Argv[] = {Arg0, nullptr};
  const auto App = std::make_unique<QApplication>(Argc, Argv);
  const auto Dir = std::filesystem::temp_directory_path() /
                   ("kestrel-burst-" + std::to_string(QCoreApplication::applicationPid()));
  std::filesystem::create_directories(Dir);
  const std::string SavedName = ErrorLogName;
  ErrorLogName = (Dir / "errors.txt").string();
  LogErrorsToFile = true;
  RegisterCoreClasses();

  // A container of 300 slots, each a frame of a class nobody registered: 300 reports.
  constexpr int kSlots = 300;
  std::FILE* File = std::tmpfile();
  TStoreFile F{File};
  const auto Int = [&](int32_t V) { std::fwrite(&V, 4, 1, File); };
  Int(10);
  std::fwrite("TContainer", 1, 10, File);
  Int(kSlots);
  for (int I = 0; I < kSlots; ++I) {
    Int(6);
    std::fwrite("TThing", 1, 6, File);
  }
  std::rewind(File);

  std::vector<QString> Boxes;
  const auto Close = [&](QWidget* D) {
    auto* Box = qobject_cast<QMessageBox*>(D);
    ASSERT_NE(Box, nullptr);
    Boxes.push_back(Box->text());
    EXPECT_EQ(Box->icon(), QMessageBox::Critical);
    QTest::mouseClick(Box->button(QMessageBox::Ok), Qt::LeftButton);
  };
  {
    ModalScript First;  // a second box now would stay up: the script fails and closes it
    First.Then("QMessageBox", Close);
    First.Start();
    auto Obj = ReadObject(F);
    ASSERT_NE(Obj, nullptr);
    EXPECT_EQ(static_cast<TContainer&>(*Obj).Count, kSlots);
    EXPECT_TRUE(First.Done());
  }
  std::fclose(File);
  ASSERT_EQ(Boxes.size(), 1u) << "one box while the load runs";
  EXPECT_EQ(Boxes[0], QString::fromUtf8("Чтение незарегистрированного объекта TThing"));
  std::ifstream Log(ErrorLogName, std::ios::binary);
  const std::string Lines{std::istreambuf_iterator<char>(Log), std::istreambuf_iterator<char>()};
  EXPECT_EQ(std::count(Lines.begin(), Lines.end(), '\n'), kSlots) << "every message is logged";

  {
    ModalScript Summary;
    Summary.Then("QMessageBox", Close);
    Summary.Start();
    QCoreApplication::processEvents();  // back in the event loop: the burst ends
    QCoreApplication::processEvents();
    EXPECT_TRUE(Summary.Done());
  }
  ASSERT_EQ(Boxes.size(), 2u);
  EXPECT_EQ(Boxes[1], QString::fromUtf8("Ещё сообщений об ошибках: 299. Все сообщения "
                                        "записаны в файл ") +
                          QString::fromStdString(ErrorLogName));

  {
    ModalScript Next;  // the burst is over: the next report shows its own box
    Next.Then("QMessageBox", Close);
    Next.Start();
    ReportError(kestrel::msg::ReadError.Str());
    QCoreApplication::processEvents();
    EXPECT_TRUE(Next.Done());
  }
  ASSERT_EQ(Boxes.size(), 3u) << "a burst of one needs no summary";
  EXPECT_EQ(Boxes[2], QString::fromUtf8("Ошибка чтения файла"));
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_TRUE(Fallback().empty());

  ErrorLogName = SavedName;
  std::filesystem::remove_all(Dir);
}

}  // namespace
