// The dialog's preview in either GIMP: the drawable's preview widget shows
// the corrected area, found with the decisions of the whole area (the whole
// correction is run, not one of the visible part), and the original while
// the comparison button is held down.
#pragma once
#include <libgimp/gimp.h>
#include <libgimp/gimpui.h>

#include <functional>
#include <memory>
#include <string>

#include "gimp/plugin_run.h"

namespace lustrado::gimp {

class CorrectedPreview {
 public:
  // The settings the dialog shows now; a key that changes with them.
  struct Choice {
    AdjustmentSettings settings{};
    SkipParts skip;
    std::string key;  // empty: no valid choice
  };
  using ChoiceSource = std::function<Choice()>;

  // preview: a GimpDrawablePreview of the input's drawable.
  CorrectedPreview(GtkWidget* preview, const DrawableInput& input, ChoiceSource source);
  ~CorrectedPreview();
  CorrectedPreview(const CorrectedPreview&) = delete;
  CorrectedPreview& operator=(const CorrectedPreview&) = delete;

  // The preview with the press-and-hold comparison button under it.
  GtkWidget* Widget() const { return box_; }
  // A setting changed: draw again (the correction reruns when needed).
  void Invalidate();

 private:
  static void OnInvalidated(GimpPreview* preview, gpointer self);
  static gboolean OnHold(GtkWidget* button, GdkEventButton* event, gpointer self);
  static gboolean OnRelease(GtkWidget* button, GdkEventButton* event, gpointer self);
  void Draw();

  GtkWidget* preview_;
  GtkWidget* box_;
  const DrawableInput& input_;
  ChoiceSource source_;
  std::unique_ptr<RegionPixels> corrected_;
  std::string correctedKey_;
  Status failed_ = noErr;
  bool holding_ = false;
};

}  // namespace lustrado::gimp
