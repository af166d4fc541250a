// SPDX-License-Identifier: Apache-2.0
// Test support for the dialogs: a QApplication for a test program, a script that drives modal
// dialogs from their own event loops, and typing that works for any character.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QListWidget>
#include <QPushButton>
#include <QString>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <deque>
#include <functional>
#include <memory>
#include <utility>

namespace kestrel::test {

// One QApplication for the whole test program (QT_QPA_PLATFORM=offscreen comes from the test's
// environment). Register with testing::AddGlobalTestEnvironment(new QtEnvironment).
class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { App_ = std::make_unique<QApplication>(Argc_, Argv_); }
  void TearDown() override {
    // Forms released with deleteLater go now, while their application still exists.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    App_.reset();
  }

 private:
  static inline int Argc_ = 1;
  static inline char Arg0_[] = "kestrel-test";
  static inline char* Argv_[] = {Arg0_, nullptr};
  std::unique_ptr<QApplication> App_;
};

// Runs steps from inside modal event loops. Each step names the dialog it expects on top (its
// objectName, or its class name for a dialog without one) and waits, polling, until that dialog is
// the active modal widget; it then gets it. A step may open a nested modal dialog (a click on
// "Свойства"): the next step is queued before a step runs, so it runs inside the nested loop. If an
// expected dialog does not come up in time, or one stays up after the last step, the script fails
// the test and closes every modal dialog, so that no test hangs.
class ModalScript {
 public:
  using Step = std::function<void(QWidget* Dialog)>;

  ModalScript& Then(QString Expected, Step S) {
    Steps_.push_back({std::move(Expected), std::move(S)});
    return *this;
  }
  // Queues the first step; call right before the call that runs the modal loop.
  void Start() {
    QTimer::singleShot(0, &Context_, [this] { Poll(0); });
  }
  bool Done() const { return Steps_.empty(); }

 private:
  static constexpr int kPollMs = 2;
  static constexpr int kMaxPolls = 5000;
  static constexpr int kGuardMs = 10000;

  static void CloseAll() {
    for (int i = 0; i < 16; ++i)
      if (QWidget* M = QApplication::activeModalWidget()) M->close();
  }

  struct Item {
    QString Expected;
    Step S;
  };

  void Poll(int Tries) {
    if (Steps_.empty()) return;
    QWidget* Top = QApplication::activeModalWidget();
    if (!Top || (Top->objectName() != Steps_.front().Expected &&
                 QString::fromLatin1(Top->metaObject()->className()) != Steps_.front().Expected)) {
      if (Tries < kMaxPolls) {
        QTimer::singleShot(kPollMs, &Context_, [this, Tries] { Poll(Tries + 1); });
        return;
      }
      ADD_FAILURE() << "dialog " << Steps_.front().Expected.toStdString() << " never came up"
                    << " (top: " << (Top ? Top->objectName().toStdString() : "none") << ")";
      Steps_.clear();
      CloseAll();
      return;
    }
    Item Current = std::move(Steps_.front());
    Steps_.pop_front();
    if (!Steps_.empty()) {
      QTimer::singleShot(0, &Context_, [this] { Poll(0); });
    } else {
      // The last step should end the dialogs; one that stays up fails instead of hanging.
      QTimer::singleShot(kGuardMs, &Context_, [] {
        if (!QApplication::activeModalWidget()) return;
        ADD_FAILURE() << "a dialog stayed up after the script's last step";
        CloseAll();
      });
    }
    Current.S(Top);
  }

  std::deque<Item> Steps_;
  QObject Context_;  // the script's pending polls die with it
};

template <class T>
T* Child(QWidget* Dialog, const char* Name) {
  T* W = Dialog->findChild<T*>(QString::fromLatin1(Name));
  EXPECT_NE(W, nullptr) << "no control " << Name;
  return W;
}

// Types Text into W, one key press and release per character (a surrogate pair is one
// character): QTest::keyClicks only knows ASCII.
inline void Type(QWidget* W, const QString& Text) {
  for (qsizetype i = 0; i < Text.size(); ++i) {
    const qsizetype Len = Text[i].isHighSurrogate() && i + 1 < Text.size() ? 2 : 1;
    const QString C = Text.mid(i, Len);
    i += Len - 1;
    QKeyEvent Press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, C);
    QKeyEvent Release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, C);
    QApplication::sendEvent(W, &Press);
    QApplication::sendEvent(W, &Release);
  }
}

// Replaces the whole text of an edit the way a user does: select all, then type (or erase).
inline void Retype(QWidget* Edit, const QString& Text) {
  QTest::keyClick(Edit, Qt::Key_A, Qt::ControlModifier);
  if (Text.isEmpty())
    QTest::keyClick(Edit, Qt::Key_Backspace);
  else
    Type(Edit, Text);
}

inline void Click(QWidget* Dialog, const char* Button) {
  if (auto* B = Child<QPushButton>(Dialog, Button)) QTest::mouseClick(B, Qt::LeftButton);
}

}  // namespace kestrel::test
