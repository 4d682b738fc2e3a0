// The standard buttons follow the desktop's language; ctest runs this under
// an English and a Czech locale.

#include "platform/gui.h"

#include <gtest/gtest.h>

#include <QLocale>

#include <map>

namespace {

TEST(Language, StandardButtonsFollowTheDesktop)
{
    const std::map<QString, std::vector<std::string>> expected = {
        {"cs", {"&Ano", "&Ne", "Zru\u0161it"}},
        {"en", {"&Yes", "&No", "Cancel"}},
        {"C", {"&Yes", "&No", "Cancel"}},
    };
    const QString language = QLocale::system().name().section('_', 0, 0);
    const auto it = expected.find(language);
    if (it == expected.end()) GTEST_SKIP() << "no expectation for " << language.toStdString();

    gui::takeMessageBoxRecords();
    gui::answerNextMessageBox(gui::IDNO);
    EXPECT_EQ(gui::messageBox("Opravdu?", "vendix", gui::MB_ICONQUESTION | gui::MB_YESNOCANCEL), gui::IDNO);
    const auto boxes = gui::takeMessageBoxRecords();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].buttons, it->second) << language.toStdString();
    EXPECT_EQ(boxes[0].text, "Opravdu?");  // the program's own text is never translated
}

}  // namespace
