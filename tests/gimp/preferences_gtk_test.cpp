// The GTK Preferences dialog with real widgets in a private X server: steps
// run from GTK's loop while the dialog is open, acting on the widgets the way
// a user does; message boxes are answered by a scripted responder.
#include "gimp/preferences_gtk.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "gimp/plugin_host.h"
#include "module/entry.h"
#include "resources/dialog_ids.h"
#include "ui/preferences.h"

namespace lustrado::gimp {
namespace {

// Depth-first search that tests the root before its children, so the first match from the top
// wins. A widget that is no container ends its branch with null.
GtkWidget* FindNamed(GtkWidget* root, const std::string& name) {
  if (gtk_widget_get_name(root) == name) return root;
  if (!GTK_IS_CONTAINER(root)) return nullptr;
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(root));
  for (GList* c = children; c != nullptr && found == nullptr; c = c->next)
    found = FindNamed(static_cast<GtkWidget*>(c->data), name);
  // The list belongs to the caller but the widgets in it do not, so only the list is freed and the
  // result stays valid while the dialog holds it.
  g_list_free(children);
  return found;
}

// Hidden windows are passed over, so a dialog that is closed but not yet destroyed does not count
// as open. Windows without a title return null from GTK and must be skipped before strcmp.
GtkWidget* TopLevel(const char* title) {
  GtkWidget* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w != nullptr && found == nullptr; w = w->next) {
    const gchar* t = gtk_window_get_title(GTK_WINDOW(w->data));
    if (t != nullptr && std::strcmp(t, title) == 0 && gtk_widget_get_visible(GTK_WIDGET(w->data)))
      found = GTK_WIDGET(w->data);
  }
  g_list_free(windows);
  return found;
}

// Uses EXPECT because the ASSERT macros only work in functions returning void. The test goes on
// after a failure, so callers have to handle a null result.
GtkWidget* Control(int id) {
  GtkWidget* dialog = TopLevel("Lustrado Auto Adjustment");
  GtkWidget* w = dialog != nullptr ? FindNamed(dialog, ControlName(id)) : nullptr;
  EXPECT_NE(w, nullptr) << "no control " << ControlName(id);
  return w;
}

// Compares the text as displayed, without mnemonic underscores or markup, and only an exact match
// counts. The walk is the same as in FindNamed.
GtkWidget* FindLabel(GtkWidget* root, const char* text) {
  if (GTK_IS_LABEL(root) && std::strcmp(gtk_label_get_text(GTK_LABEL(root)), text) == 0) return root;
  if (!GTK_IS_CONTAINER(root)) return nullptr;
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(root));
  for (GList* c = children; c != nullptr && found == nullptr; c = c->next)
    found = FindLabel(static_cast<GtkWidget*>(c->data), text);
  g_list_free(children);
  return found;
}

// The control a user reads as belonging to a label: the scale next to it in
// its row (columns 1), or the number after the scale (2).
GtkWidget* BesideLabel(const char* text, guint columns = 1) {
  GtkWidget* dialog = TopLevel("Lustrado Auto Adjustment");
  GtkWidget* label = dialog != nullptr ? FindLabel(dialog, text) : nullptr;
  // The label must sit directly in the table: its position is read from the table's child
  // properties, which exist only for direct children.
  GtkWidget* table = label != nullptr ? gtk_widget_get_parent(label) : nullptr;
  EXPECT_TRUE(table != nullptr && GTK_IS_TABLE(table)) << "no label " << text;
  // The EXPECT above records the failure but does not leave the function, so the same condition is
  // tested again before the table is used.
  if (table == nullptr || !GTK_IS_TABLE(table)) return nullptr;
  guint left = 0, top = 0;
  gtk_container_child_get(GTK_CONTAINER(table), label, "left-attach", &left, "top-attach", &top, nullptr);
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(table));
  for (GList* c = children; c != nullptr; c = c->next) {
    guint l = 0, t = 0;
    gtk_container_child_get(GTK_CONTAINER(table), GTK_WIDGET(c->data), "left-attach", &l, "top-attach", &t, nullptr);
    // A label at column 0 of row 3 finds its scale at column 1 of row 3, and with columns = 2 the
    // entry at column 2 of that row.
    if (t == top && l == left + columns) found = GTK_WIDGET(c->data);
  }
  g_list_free(children);
  EXPECT_NE(found, nullptr) << "nothing beside " << text;
  return found;
}

// Tests pair these labels with arrays of values by index, so reordering them means reordering the
// expected and entered values too.
const char* const kStrengthLabels[] = {"Contrast", "Color correction", "Sharpening", "Noise suppression"};
// The monitor gamma stands before the image gamma here, the reverse of the order in which Stored()
// sets them.
const char* const kEditLabels[] = {"Red", "Green", "Blue", "Actual monitor gamma (final target gamma)",
                                   "Original target gamma"};

// The number of a scale entry, as shown and as typed (checked at OK).
std::string TextBeside(const char* label) {
  GtkWidget* w = BesideLabel(label, 2);
  // A missing entry gives an empty text, which then shows up as a mismatch in the comparison
  // instead of a crash.
  return w != nullptr && GTK_IS_ENTRY(w) ? gtk_entry_get_text(GTK_ENTRY(w)) : "";
}
void TypeBeside(const char* label, const char* text) {
  GtkWidget* w = BesideLabel(label, 2);
  // Replaces the whole content of the entry, as if the user had selected everything and typed over
  // it.
  if (w != nullptr && GTK_IS_ENTRY(w)) gtk_entry_set_text(GTK_ENTRY(w), text);
}
// The help button, or null when the dialog has none.
GtkWidget* HelpButton() {
  GtkWidget* dialog = TopLevel("Lustrado Auto Adjustment");
  // Does not go through Control(), which would fail the test: here a missing button is a valid
  // outcome that the caller judges.
  return dialog != nullptr ? FindNamed(dialog, ControlName(IDC_HELP_BUTTON)) : nullptr;
}
// The part boxes are looked up by a plain widget name, not through ControlName() and a numeric id.
// A ticked box means the part is left out.
GtkWidget* PartBox(const char* name) {
  GtkWidget* dialog = TopLevel("Lustrado Auto Adjustment");
  GtkWidget* w = dialog != nullptr ? FindNamed(dialog, name) : nullptr;
  EXPECT_TRUE(w != nullptr && GTK_IS_TOGGLE_BUTTON(w)) << "no check box " << name;
  return w;
}
int PositionBeside(const char* label) {
  GtkWidget* w = BesideLabel(label);
  // -1 stands for a missing scale and matches none of the positions the tests expect.
  return w != nullptr && GTK_IS_RANGE(w) ? static_cast<int>(gtk_range_get_value(GTK_RANGE(w))) : -1;
}
void SlideBeside(const char* label, int value) {
  GtkWidget* w = BesideLabel(label);
  // Setting a new value emits the range's value-changed signal, so handlers of the dialog run as
  // they would for a dragged slider.
  if (w != nullptr && GTK_IS_RANGE(w)) gtk_range_set_value(GTK_RANGE(w), value);
}

// Emits the button's clicked signal. Id 1 accepts the dialog, making RunPreferencesDialog return
// true unless a warning is cancelled; id 2 makes it return false.
void Click(int id) {
  if (GtkWidget* w = Control(id)) gtk_button_clicked(GTK_BUTTON(w));
}

// Steps, one per tick of GTK's loop while a dialog runs.
std::deque<std::function<void()>> gSteps;

// Timer callback: returning FALSE removes the timer, returning TRUE asks for another tick. It ends
// itself with the last step, so no timer is left over for the next test.
gboolean NextStep(gpointer) {
  if (gSteps.empty()) return FALSE;
  // The step is moved out first because pop_front destroys the element, and the queue is already
  // up to date when the step runs.
  auto step = std::move(gSteps.front());
  gSteps.pop_front();
  step();
  return gSteps.empty() ? FALSE : TRUE;
}

// Call this before opening the dialog: the timer fires only once a GTK loop runs, and the dialog
// call does not return until some step closes it. Steps may capture the test's locals by
// reference, since the test waits in that call meanwhile. Any steps still queued are replaced.
void Schedule(std::vector<std::function<void()>> steps) {
  gSteps.assign(steps.begin(), steps.end());
  g_timeout_add(10, NextStep, nullptr);
}

// Gives each test a reset platform and reset preferences, no help page, and a responder that
// records every message box and answers it from a queue.
class PreferencesGtkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ResetPlatformForTests();
    ResetPreferencesForTests();
    SetHelpPage("");
    platform::SetMessageResponder([this](const platform::MessageRequest& r) {
      // A null text is recorded as an empty one, because a std::string cannot be built from a null
      // pointer.
      messages_.push_back(r.text != nullptr ? r.text : "");
      // With no answer scripted the box still gets the default for its buttons. It has been
      // recorded by then, so a test that expects no messages notices it.
      if (answers_.empty()) return platform::DefaultAnswer(r.buttons);
      platform::MessageAnswer a = answers_.front();
      answers_.pop_front();
      return a;
    });
  }
  void TearDown() override {
    // Remaining steps may refer to locals of the test that are gone by now. A timer still pending
    // finds the queue empty and removes itself.
    gSteps.clear();
    platform::ResetPlatformForTests();
  }

  // The four strengths differ from each other and from the default 3, and the two gammas differ
  // from each other and from 2.2, so swapped controls or values that were never loaded show up in
  // the comparison.
  AdjustmentSettings Stored() const {
    AdjustmentSettings s = FixedDefaults();
    s.contrastEnhancement = 4;
    s.colorCorrection = 2;
    s.sharpening = 5;
    s.noiseSuppression = 1;
    s.imageGamma = 1.8;
    s.monitorGamma = 2.5;
    s.prefSkinR = 10;
    s.prefSkinG = 20;
    s.prefSkinB = 30;
    return s;
  }

  std::vector<std::string> messages_;
  // Answers are used from the front, one for each message box in the order the boxes appear.
  std::deque<platform::MessageAnswer> answers_;
};

TEST_F(PreferencesGtkTest, ShowsTheStoredSettingsInTheirOwnControls) {
  ModuleSession session(Stored(), nullptr, nullptr, nullptr);
  std::vector<int> positions;
  std::vector<std::string> texts;
  // Starts as the wrong answer, so the test fails if the step never runs.
  bool helpShown = true;
  Schedule({[&] {
    for (const char* label : kStrengthLabels) positions.push_back(PositionBeside(label));
    for (const char* label : kEditLabels) texts.push_back(TextBeside(label));
    // The button may be absent or merely hidden; either counts as not shown.
    helpShown = HelpButton() != nullptr && gtk_widget_get_visible(HelpButton());
    Click(2);
  }});
  SkipParts skip;
  EXPECT_FALSE(RunPreferencesDialog(session.Record(), skip));
  EXPECT_EQ(positions, (std::vector<int>{4, 2, 5, 1}));
  // Gammas are displayed with two decimals, so the stored 2.5 reads "2.50". The monitor gamma
  // comes first, as in kEditLabels.
  EXPECT_EQ(texts, (std::vector<std::string>{"10", "20", "30", "2.50", "1.80"}));
  EXPECT_FALSE(helpShown) << "a Help button with no page to open";
  EXPECT_TRUE(messages_.empty());
}

TEST_F(PreferencesGtkTest, HelpIsOfferedWhenThereIsAPage) {
  // The page has to be set before the dialog opens, after the fixture has cleared it.
  SetHelpPage("/usr/share/doc/lustrado_help.html");
  ModuleSession session(Stored(), nullptr, nullptr, nullptr);
  bool helpShown = false;
  Schedule({[&] {
    helpShown = HelpButton() != nullptr && gtk_widget_get_visible(HelpButton());
    Click(2);
  }});
  SkipParts skip;
  EXPECT_FALSE(RunPreferencesDialog(session.Record(), skip));
  EXPECT_TRUE(helpShown);
}

TEST_F(PreferencesGtkTest, OkStoresWhatWasEnteredEachInItsField) {
  ModuleSession session(FixedDefaults(), nullptr, nullptr, nullptr);
  Schedule({[&] {
              // None of the strengths is the default 3 and no two are equal, so a slider that was
              // ignored or stored in another field is caught.
              const int strengths[] = {5, 1, 2, 4};
              for (int i = 0; i < 4; ++i) SlideBeside(kStrengthLabels[i], strengths[i]);
              // In the order of kEditLabels: 300 is a red value beyond the range, 3.5 goes to the
              // monitor gamma and 1.2 to the image gamma.
              const char* texts[] = {"300", "7", "8", "3.5", "1.2"};
              for (int i = 0; i < 5; ++i) TypeBeside(kEditLabels[i], texts[i]);
              Click(1);
            }});
  // The colour warning is accepted; the skin tone is kept at the new gamma.
  answers_ = {platform::MessageAnswer::ok, platform::MessageAnswer::no};
  SkipParts skip;
  ASSERT_TRUE(RunPreferencesDialog(session.Record(), skip));
  // Fatal, because the next two lines index the messages. The colour warning has to come before
  // the gamma question, matching the order of the answers.
  ASSERT_EQ(messages_.size(), 2u);
  EXPECT_NE(messages_[0].find("Color values must be between 0 and 255"), std::string::npos) << messages_[0];
  EXPECT_NE(messages_[1].find("monitor gamma different"), std::string::npos) << messages_[1];
  const AdjustmentSettings s = session.Settings();
  EXPECT_EQ(s.contrastEnhancement, 5);
  EXPECT_EQ(s.colorCorrection, 1);
  EXPECT_EQ(s.sharpening, 2);
  EXPECT_EQ(s.noiseSuppression, 4);
  // The entered 300 was limited to 255 once the warning was accepted. Green and blue stay at 7 and
  // 8 because the second question was answered with no.
  EXPECT_EQ(s.prefSkinR, 255);
  EXPECT_EQ(s.prefSkinG, 7);
  EXPECT_EQ(s.prefSkinB, 8);
  EXPECT_EQ(s.monitorGamma, 3.5);
  EXPECT_EQ(s.imageGamma, 1.2);
}

TEST_F(PreferencesGtkTest, CancelInAWarningKeepsTheDialogOpenWithTheLimitedValue) {
  ModuleSession session(Stored(), nullptr, nullptr, nullptr);
  bool stillOpen = false;
  std::string gamma;
  Schedule({[&] {
              // Whether reading stops at the comma or takes it as a decimal sign, the number lies
              // below the minimum of 1.0, so OK raises the warning.
              TypeBeside("Original target gamma", "0,9x");
              Click(1);
            },
            [&] {
              // Runs on a later tick, when the OK click and its warning are over. A dialog that
              // had closed would no longer be found.
              stillOpen = TopLevel("Lustrado Auto Adjustment") != nullptr;
              gamma = TextBeside("Original target gamma");
              Click(2);
            }});
  answers_ = {platform::MessageAnswer::cancel};
  SkipParts skip;
  EXPECT_FALSE(RunPreferencesDialog(session.Record(), skip));
  EXPECT_TRUE(stillOpen);
  // The entry was rewritten with the limit, in the usual two decimals, although the warning was
  // cancelled.
  EXPECT_EQ(gamma, "1.00");
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_NE(messages_[0].find("Intended gamma must be between 1.0 and 2.5"), std::string::npos) << messages_[0];
  // Nothing reached the block.
  EXPECT_EQ(session.Settings().imageGamma, 1.8);
}

TEST_F(PreferencesGtkTest, ResetRefillsTheControlsAndOkStoresThem) {
  ModuleSession session(Stored(), nullptr, nullptr, nullptr);
  std::vector<std::string> texts;
  // Both start at values the reset must not produce, so a step that did not run cannot pass.
  int contrast = 0;
  bool sharpenLeftOut = true;
  Schedule({[&] { Click(IDC_DEFAULTS); },
            [&] {
              contrast = PositionBeside("Contrast");
              for (const char* label : kEditLabels) texts.push_back(TextBeside(label));
              sharpenLeftOut = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(PartBox("skip-sharpen")));
              Click(1);
            }});
  SkipParts skip;
  // The set goes into the dialog as the ticked boxes and comes out as the user's choice. The reset
  // unticks sharpening, so it returns empty.
  skip.Add(hosting::Part::sharpen);
  ASSERT_TRUE(RunPreferencesDialog(session.Record(), skip));
  EXPECT_EQ(contrast, 3);
  EXPECT_FALSE(sharpenLeftOut);
  EXPECT_FALSE(skip.Any());
  EXPECT_EQ(texts, (std::vector<std::string>{"233", "200", "181", "2.20", "2.20"}));
  // The defaults replaced the opening monitor gamma too: no question.
  EXPECT_TRUE(messages_.empty());
  const AdjustmentSettings s = session.Settings();
  const AdjustmentSettings d = FixedDefaults();
  // The comparison stops at the unused tail of the record, whose bytes carry no setting.
  EXPECT_EQ(std::memcmp(&s, &d, offsetof(AdjustmentSettings, unused)), 0);
}

TEST_F(PreferencesGtkTest, ThePartsLeftOutAreShownAndComeBackAsTicked) {
  ModuleSession session(Stored(), nullptr, nullptr, nullptr);
  // Each starts at the opposite of what is expected, for the case that the step never runs.
  bool gammaShown = false, skinShown = true;
  Schedule({[&] {
    gammaShown = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(PartBox("skip-gamma")));
    skinShown = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(PartBox("skip-skin")));
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(PartBox("skip-gamma")), FALSE);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(PartBox("skip-borders")), TRUE);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(PartBox("skip-display-gamma")), TRUE);
    Click(1);
  }});
  SkipParts skip;
  skip.Add(hosting::Part::gamma);
  ASSERT_TRUE(RunPreferencesDialog(session.Record(), skip));
  EXPECT_TRUE(gammaShown);
  EXPECT_FALSE(skinShown);
  // Gamma went in ticked and was unticked; borders and display gamma were ticked instead. Only
  // those two may remain.
  EXPECT_TRUE(skip == SkipParts().Add(hosting::Part::borders).Add(hosting::Part::displayGamma));
}

TEST_F(PreferencesGtkTest, AMessageBoxAnswersWithTheButtonPressed) {
  // Real buttons are pressed here, so the fixture's scripted responder is replaced by an empty
  // one.
  platform::SetMessageResponder({});
  struct Case {
    platform::MessageButtons buttons;
    // The label as GTK stores it, with the underscore that marks the mnemonic.
    const char* press;
    platform::MessageAnswer expected;
  };
  const Case cases[] = {
      {platform::MessageButtons::yesNoCancel, "_No", platform::MessageAnswer::no},
      {platform::MessageButtons::yesNoCancel, "_Cancel", platform::MessageAnswer::cancel},
      {platform::MessageButtons::okCancel, "_OK", platform::MessageAnswer::ok},
      {platform::MessageButtons::yesNo, "_Yes", platform::MessageAnswer::yes},
  };
  for (const Case& c : cases) {
    Schedule({[&] {
      // The box is found by its title, which is the caption given in the request below.
      GtkWidget* box = TopLevel("Question");
      // Allowed in this lambda because it returns void; on failure it leaves only the step, not
      // the test.
      ASSERT_NE(box, nullptr);
      GtkWidget* area = gtk_dialog_get_action_area(GTK_DIALOG(box));
      GList* buttons = gtk_container_get_children(GTK_CONTAINER(area));
      for (GList* b = buttons; b != nullptr; b = b->next) {
        // The label comparison picks the button, so the test does not depend on the order in which
        // the buttons are placed.
        if (std::strcmp(gtk_button_get_label(GTK_BUTTON(b->data)), c.press) == 0)
          gtk_button_clicked(GTK_BUTTON(b->data));
      }
      g_list_free(buttons);
    }});
    platform::MessageRequest request{nullptr, "Go on?", "Question", platform::MessageIcon::warning, c.buttons};
    EXPECT_EQ(ShowGtkMessage(request), c.expected) << c.press;
  }
}

}  // namespace
}  // namespace lustrado::gimp

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // GTK must be initialised before any test creates a widget. This form reports a missing display
  // instead of ending the process, so the program can say why it stops and return a failure.
  // GoogleTest has already removed its own flags from the arguments.
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display for the dialog tests\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
