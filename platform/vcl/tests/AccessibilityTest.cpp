// SPDX-License-Identifier: MIT
// What a screen reader is told about each kind of control: its role and the
// name it announces, read through Qt's accessibility interfaces as the
// platform's bridge reads them.
#include <QAccessible>
#include <QAccessibleInterface>
#include <QComboBox>
#include <QLineEdit>
#include <QWidget>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/vcl/internal/LabelledControls.h"
#include "platform/vcl/tests/TestSupport.h"

namespace {

using vcltest::AppTest;
using vcltest::TTestForm;

// Opens the test form, reads its widgets through QAccessible while it is up, and compares the
// results once RunForm has returned. Announce turns an interface into a plain Announced value, and
// ChildNames and LabelledBy collect names as strings, so nothing compared later refers to a
// widget. Each form test hands RunForm a lambda that records into variables declared outside it
// and ends by closing the form. NameOfCaption is tested by itself, without a form.
struct Announced {
  QAccessible::Role role;
  std::string name;
  bool disabled;
  bool operator==(const Announced&) const = default;
};

// GoogleTest finds this by its argument's type and uses it to print both sides of a failed
// comparison; the role appears as its number.
void PrintTo(const Announced& a, std::ostream* os) {
  *os << "{role " << static_cast<int>(a.role) << ", \"" << a.name << "\"" << (a.disabled ? ", disabled}" : "}");
}

Announced Announce(QAccessibleInterface* accessible) {
  // A missing interface becomes a value that equals none of the expected ones, so the test fails
  // with a readable message instead of following a null pointer.
  if (!accessible) return {QAccessible::NoRole, "<none>", false};
  // The state's disabled flag is a bit field; comparing it with 0 gives the bool that the braces
  // need without narrowing.
  return {accessible->role(), accessible->text(QAccessible::Name).toStdString(), accessible->state().disabled != 0};
}

Announced Announce(QObject* object) { return Announce(QAccessible::queryAccessibleInterface(object)); }

std::vector<std::string> ChildNames(QAccessibleInterface* accessible) {
  std::vector<std::string> names;
  // The null check is part of the loop's condition, so a missing interface gives an empty list.
  for (int i = 0; accessible && i < accessible->childCount(); ++i)
    names.push_back(accessible->child(i)->text(QAccessible::Name).toStdString());
  return names;
}

class AccessibilityTest : public AppTest {};

TEST_F(AccessibilityTest, EachControlHasTheRoleAndNameAScreenReaderAnnounces) {
  TTestForm* form = nullptr;
  std::vector<std::pair<std::string, Announced>> seen, expected;
  RunForm(form, [&](TTestForm& f) {
    // Disabled before anything is read, so that one of two otherwise similar buttons is announced
    // as disabled.
    f.Button2->SetEnabled(false);
    expected = {
        {"form", {QAccessible::Window, "Probe form", false}},
        {"label by its caption", {QAccessible::StaticText, "Sized", false}},
        {"label without caption", {QAccessible::StaticText, "", false}},
        {"button without its ampersand", {QAccessible::Button, "Go", false}},
        {"disabled button", {QAccessible::Button, "Other", true}},
        {"close button", {QAccessible::Button, "Close", false}},
        {"list by the control's name", {QAccessible::List, "List", false}},
        {"combo box by its text", {QAccessible::ComboBox, "0", false}},
        {"combo box's edit field by the control's name", {QAccessible::EditableText, "Combo", false}},
    };
    // The entries stand in the same order as in expected, because the two lists are compared by
    // index.
    seen = {
        {"form", Announce(f.Widget())},
        {"label by its caption", Announce(f.Sized->Widget())},
        {"label without caption", Announce(f.Fixed->Widget())},
        {"button without its ampersand", Announce(f.Button1->Widget())},
        {"disabled button", Announce(f.Button2->Widget())},
        {"close button", Announce(f.CloseButton->Widget())},
        {"list by the control's name", Announce(f.List->Widget())},
        {"combo box by its text", Announce(f.Combo->Widget())},
        {"combo box's edit field by the control's name",
         Announce(static_cast<QComboBox*>(f.Combo->Widget())->lineEdit())},
    };
    f.Close();
  });
  // Fatal on purpose: the loop below uses one index for both lists, which is in range only when
  // their sizes agree.
  ASSERT_EQ(seen.size(), expected.size());
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], expected[i]) << seen[i].first;
}

TEST_F(AccessibilityTest, NamesFollowTheTextsAndItemsAsTheyChange) {
  TTestForm* form = nullptr;
  std::string label, button, combo;
  std::vector<std::string> listItems, comboItems;
  RunForm(form, [&](TTestForm& f) {
    // A name taken once from the layout would go stale here.
    f.Fixed->SetCaption("165");
    f.Button1->SetCaption("&Again");
    // The items are \"0\", \"1\" and \"2\", so index 2 makes the text, and with it the announced
    // name, \"2\".
    f.Combo->SetItemIndex(2);
    f.List->Items()->Add("0.000");
    f.List->Items()->Add("0.312");
    // Read after all the changes, so each name has to come from the control's present text.
    label = Announce(f.Fixed->Widget()).name;
    button = Announce(f.Button1->Widget()).name;
    combo = Announce(f.Combo->Widget()).name;
    listItems = ChildNames(QAccessible::queryAccessibleInterface(f.List->Widget()));
    QAccessibleInterface* box = QAccessible::queryAccessibleInterface(f.Combo->Widget());
    // The box has children besides its list, so the list is picked by its role and not by a fixed
    // position.
    for (int i = 0; box && i < box->childCount(); ++i)
      if (box->child(i)->role() == QAccessible::List) comboItems = ChildNames(box->child(i));
    f.Close();
  });
  EXPECT_EQ(label, "165");
  EXPECT_EQ(button, "Again");
  EXPECT_EQ(combo, "2");
  EXPECT_EQ(listItems, (std::vector<std::string>{"0.000", "0.312"}));
  EXPECT_EQ(comboItems, (std::vector<std::string>{"0", "1", "2"}));
}

struct CaptionCase {
  const char* name;
  const char* caption;
  const char* announced;
};
void PrintTo(const CaptionCase& c, std::ostream* os) { *os << c.name; }

class CaptionAsName : public ::testing::TestWithParam<CaptionCase> {};

TEST_P(CaptionAsName, LosesItsMnemonicAndTheColonThatEndsIt) {
  // Only a colon at the end goes, with the spaces around it: \"Device Number : \" gives \"Device
  // Number\", while \"Rate: 10 ms\" keeps its colon. A doubled ampersand leaves one.
  EXPECT_EQ(vcl::NameOfCaption(GetParam().caption), GetParam().announced);
}

INSTANTIATE_TEST_SUITE_P(Labels, CaptionAsName,
                         ::testing::Values(CaptionCase{"SpacedColon", "Device Number : ", "Device Number"},
                                           CaptionCase{"Colon", "Analog Chan 0 Data: ", "Analog Chan 0 Data"},
                                           CaptionCase{"Mnemonic", "&Close", "Close"},
                                           CaptionCase{"AmpersandShown", "Volts && amps:", "Volts & amps"},
                                           CaptionCase{"Padded", " VENDRIAX ", "VENDRIAX"},
                                           CaptionCase{"ColonInside", "Rate: 10 ms", "Rate: 10 ms"},
                                           CaptionCase{"NothingButAColon", " : ", ""}),
                         [](const auto& info) { return info.param.name; });

// The test form's layout with labels where an operator reads them: one just
// above the list, one just left of the combo box, and an empty one nearer
// still, above the combo box, which names nothing.
std::string LabelledLayout() {
  std::string layout = vcltest::kTestLayout;
  const auto place = [&layout](const std::string& object, const std::string& bounds, const std::string& caption) {
    // The colon ends the name, so an object whose name merely begins the same way is not taken. A
    // name the layout lacks makes replace throw std::out_of_range.
    const std::size_t start = layout.find("object " + object + ":");
    // Searched from the object's own start, so this is the first end line after it. That line is
    // not replaced and goes on closing the object.
    const std::size_t end = layout.find("  end\n", start);
    layout.replace(start, end - start, "object " + object + ": TLabel\n" + bounds + caption);
  };
  // This label covers 24 to 37 from the top.
  place("Sized", "    Left = 196\n    Top = 24\n    Width = 100\n    Height = 13\n", "    Caption = 'Data: '\n");
  // It ends at 140 + 8 = 148 and has no caption, so being near must not be enough to make it a
  // label.
  place("Fixed", "    Left = 200\n    Top = 140\n    Width = 41\n    Height = 8\n    AutoSize = False\n", "");
  // Its right edge is at 140 + 50 = 190. The ampersand and the closing colon check that the name
  // is cleaned on this path too.
  place("Own", "    Left = 140\n    Top = 154\n    Width = 50\n    Height = 13\n", "    Caption = 'D&evice : '\n");
  return layout;
}

// The captions of the labels that label accessible.
std::vector<std::string> LabelledBy(QAccessibleInterface* accessible) {
  std::vector<std::string> captions;
  for (const auto& [label, relation] : accessible->relations(QAccessible::Label))
    captions.push_back(label->text(QAccessible::Name).toStdString());
  return captions;
}

TEST_F(AccessibilityTest, AListIsAnnouncedByTheLabelBesideIt) {
  TTestForm::layout = LabelledLayout();
  TTestForm* form = nullptr;
  Announced list{}, field{};
  std::vector<std::string> comboLabels;
  RunForm(form, [&](TTestForm& f) {
    list = Announce(f.List->Widget());
    field = Announce(static_cast<QComboBox*>(f.Combo->Widget())->lineEdit());
    comboLabels = LabelledBy(QAccessible::queryAccessibleInterface(f.Combo->Widget()));
    f.Close();
  });
  EXPECT_EQ(list, (Announced{QAccessible::List, "Data", false}));
  // The field's name is the cleaned caption, while the label below still announces its own text,
  // \"Device : \", colon included.
  EXPECT_EQ(field, (Announced{QAccessible::EditableText, "Device", false}));
  // Exactly one entry: the empty label above the box must not appear as a second.
  EXPECT_EQ(comboLabels, (std::vector<std::string>{"Device : "}));
}

// The combo box's selected item is its list's selected item, open or closed.
TEST_F(AccessibilityTest, TheComboBoxsSelectedItemIsSelectedInItsList) {
  TTestForm* form = nullptr;
  std::vector<std::vector<bool>> seen;
  RunForm(form, [&](TTestForm& f) {
    QAccessibleInterface* box = QAccessible::queryAccessibleInterface(f.Combo->Widget());
    QAccessibleInterface* items = nullptr;
    for (int i = 0; box && i < box->childCount(); ++i)
      if (box->child(i)->role() == QAccessible::List) items = box->child(i);
    ASSERT_NE(items, nullptr);
    // Asks for the children anew at each call, so the result grows from three entries to four once
    // an item is added.
    const auto selected = [items] {
      std::vector<bool> states;
      for (int i = 0; i < items->childCount(); ++i) states.push_back(items->child(i)->state().selected);
      return states;
    };
    f.Combo->SetItemIndex(2);
    seen.push_back(selected());
    // Text equal to an item selects that item in the list; the \"x\" below matches none and must
    // leave nothing selected.
    f.Combo->SetText("1");
    seen.push_back(selected());
    f.Combo->SetText("x");
    seen.push_back(selected());
    f.Combo->SetItemIndex(0);
    // Adding an item must leave the first one selected and bring the new one in unselected.
    f.Combo->Items()->Add("3");
    seen.push_back(selected());
    f.Close();
  });
  // One row for each recording, in order: index 2, text \"1\", text \"x\", then index 0 with a
  // fourth item added.
  const std::vector<std::vector<bool>> expected = {
      {false, false, true}, {false, true, false}, {false, false, false}, {true, false, false, false}};
  EXPECT_EQ(seen, expected);
}

}  // namespace
