// The driver the end-to-end tests use: a screen that changes under it, driven by name.
#include "support/widget_driver.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

using tovrin::testing::WidgetDriver;
using namespace std::chrono_literals;

namespace {

// A sign-in look-alike: the button enables once a name is typed, and a click shows a greeting
// a moment later, as an answer from the network would.
struct Screen : QWidget {
  Screen() {
    auto* layout = new QVBoxLayout(this);
    name->setObjectName("nameField");
    go->setObjectName("continueButton");
    go->setEnabled(false);
    greeting->setObjectName("greeting");
    greeting->hide();
    layout->addWidget(name);
    layout->addWidget(go);
    layout->addWidget(greeting);
    QObject::connect(name, &QLineEdit::textChanged, go, [this](const QString& t) { go->setEnabled(!t.isEmpty()); });
    QObject::connect(go, &QPushButton::clicked, this, [this] {
      QTimer::singleShot(50, this, [this] {
        greeting->setText("Hello, " + name->text());
        greeting->show();
      });
    });
  }
  QLineEdit* name = new QLineEdit(this);
  QPushButton* go = new QPushButton("Continue", this);
  QLabel* greeting = new QLabel(this);
};

TEST(WidgetDriver, TypesClicksAndWaitsForWhatAppears) {
  Screen screen;
  screen.show();
  WidgetDriver driver(&screen);

  EXPECT_EQ(driver.find("greeting"), nullptr) << "hidden widgets are not found";
  EXPECT_TRUE(driver.type("nameField", "Ada"));
  EXPECT_TRUE(driver.click("continueButton"));
  ASSERT_NE(driver.waitFor<QLabel>("greeting"), nullptr);
  EXPECT_EQ(driver.textOf("greeting"), "Hello, Ada");
  EXPECT_TRUE(driver.visibleNames().contains("nameField"));
}

TEST(WidgetDriver, RunOutWaitFailsAndNamesWhatWasVisible) {
  Screen screen;
  screen.show();
  WidgetDriver driver(&screen);
  EXPECT_NONFATAL_FAILURE(driver.waitFor("homeScreen", 30ms), "visible: nameField, continueButton");
  // A disabled button is not clicked.
  EXPECT_NONFATAL_FAILURE(EXPECT_FALSE(driver.click("continueButton", 30ms)), "continueButton");
}

TEST(WidgetDriver, ActsOnlyInItsOwnWindowAndNeverOnALeavingSheet) {
  QWidget first;
  Screen second;
  first.resize(200, 200);
  first.show();
  second.show();
  WidgetDriver driver(&first);
  WidgetDriver other(&second);
  EXPECT_EQ(driver.find("continueButton"), nullptr) << "the other program's window is not searched";

  // A sheet on its way out lets clicks through; the driver types into the one that came after it.
  auto* leaving = new Screen;
  leaving->setParent(&first);
  leaving->setAttribute(Qt::WA_TransparentForMouseEvents);
  leaving->show();
  auto* current = new Screen;
  current->setParent(&first);
  current->show();
  EXPECT_TRUE(driver.type("nameField", "Ada"));
  EXPECT_EQ(current->name->text(), "Ada");
  EXPECT_TRUE(leaving->name->text().isEmpty());
  // With only the leaving one there, it is seen but not acted on.
  delete current;
  EXPECT_NE(driver.find("nameField"), nullptr);
  EXPECT_NONFATAL_FAILURE(EXPECT_FALSE(driver.type("nameField", "Bo", 30ms)), "nameField");
}

}  // namespace
