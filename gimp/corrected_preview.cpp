/*
 * Corrects the input's whole area once for each choice of settings, keeps the result, and copies
 * the visible part of it into GIMP's preview widget. The widget's invalidated signal and the
 * release of the button both lead to Draw, which asks the choice source for settings and a key.
 * The correction reruns when that key differs from the kept one, so panning only renders the kept
 * pixels again. While holding_ is set Draw does nothing, which leaves GIMP's own drawing of the
 * original in place.
 */
#include "gimp/corrected_preview.h"

#include <algorithm>
#include <vector>

namespace lustrado::gimp {

namespace {

void NoProgress(int32_t, int32_t) {}

// The preview area's 8-bit layout for the drawable: its channels, with alpha.
const Babl* DisplayFormat(const DrawableInput& input) {
  // The space comes from the drawable's own format, so the 8-bit pixels stay in its colour space.
  // A pixel takes 1 or 2 bytes in grey and 3 or 4 in colour, the larger number with alpha.
  const bool alpha = babl_format_has_alpha(input.format) != 0;
  const char* name = input.grey ? (alpha ? "Y'A u8" : "Y' u8") : (alpha ? "R'G'B'A u8" : "R'G'B' u8");
  return babl_format_with_space(name, input.format);
}

}  // namespace

// The input is kept by reference, so it must outlive this object.
CorrectedPreview::CorrectedPreview(GtkWidget* preview, const DrawableInput& input, ChoiceSource source)
    : preview_(preview), input_(input), source_(std::move(source)) {
#if GTK_MAJOR_VERSION >= 3
  box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
#else
  box_ = gtk_vbox_new(FALSE, 6);
#endif
  // Larger than the previews' default, for judging a photograph: GIMP's
  // previews take their size from a style property.
  gtk_widget_set_name(preview_, "lustrado-preview");
#if GTK_MAJOR_VERSION >= 3
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "#lustrado-preview { -GimpPreview-size: 360; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(preview_), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The style context holds its own reference to the provider, so ours can go.
  g_object_unref(css);
#else
  gtk_rc_parse_string("style \"lustrado-preview\" { GimpPreview::size = 360 }\n"
                      "widget \"*.lustrado-preview\" style \"lustrado-preview\"\n");
#endif
  gtk_box_pack_start(GTK_BOX(box_), preview_, TRUE, TRUE, 0);
  GtkWidget* hold = gtk_button_new_with_mnemonic("Hold to see the _original");
  gtk_widget_set_name(hold, "lustrado-compare");
  gtk_widget_set_tooltip_text(hold, "Press and hold to compare the corrected preview with the original");
  gtk_box_pack_start(GTK_BOX(box_), hold, FALSE, FALSE, 0);
  g_signal_connect(hold, "button-press-event", G_CALLBACK(OnHold), this);
  g_signal_connect(hold, "button-release-event", G_CALLBACK(OnRelease), this);
  g_signal_connect(preview_, "invalidated", G_CALLBACK(OnInvalidated), this);
  gtk_widget_show_all(box_);
}

CorrectedPreview::~CorrectedPreview() {
  g_signal_handlers_disconnect_by_data(preview_, this);
}

void CorrectedPreview::Invalidate() { gimp_preview_invalidate(GIMP_PREVIEW(preview_)); }

void CorrectedPreview::OnInvalidated(GimpPreview*, gpointer self) { static_cast<CorrectedPreview*>(self)->Draw(); }

gboolean CorrectedPreview::OnHold(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto* p = static_cast<CorrectedPreview*>(self);
  if (event->button != 1) return FALSE;
  // Set before the original is drawn, so that an invalidation during the hold cannot paint the
  // correction over it.
  p->holding_ = true;
  gimp_preview_draw(GIMP_PREVIEW(p->preview_));  // the original
  // FALSE lets the button's own handling go on, so it still looks pressed.
  return FALSE;
}

gboolean CorrectedPreview::OnRelease(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto* p = static_cast<CorrectedPreview*>(self);
  if (event->button != 1) return FALSE;
  p->holding_ = false;
  p->Draw();
  return FALSE;
}

void CorrectedPreview::Draw() {
  GimpPreview* preview = GIMP_PREVIEW(preview_);
  if (holding_ || !gimp_preview_get_update(preview)) return;
  const Choice choice = source_();
  if (choice.key.empty()) return;
  if (!corrected_ || choice.key != correctedKey_) {
    // The whole area, as the run itself will correct it.
    corrected_.reset();
    failed_ = noErr;
    // The old result is released before this one is allocated, so two whole-area copies never
    // exist together.
    auto pixels = std::make_unique<RegionPixels>(input_.format, input_.grey, input_.area);
    ModuleSession session(choice.settings, InterruptWatch::Abort, NoProgress, nullptr);
    session.Skip(choice.skip);
    if (!session.Ready() || !pixels->Read(input_.buffer)) {
      failed_ = memFullErr;
    } else {
      failed_ = pixels->Correct(session);
    }
    correctedKey_ = choice.key;
    if (failed_ == noErr) corrected_ = std::move(pixels);
  }
  if (!corrected_) return;  // the original stays; OK reports the failure

  gint x = 0, y = 0, width = 0, height = 0;
  gimp_preview_get_position(preview, &x, &y);
  gimp_preview_get_size(preview, &width, &height);
  const Area& a = input_.area;
  // The visible part lies within the area the drawable preview shows.
  Area part = {std::max(x, a.x), std::max(y, a.y), 0, 0};
  // Clips to the area's right edge: with x 100, width 360 and an area from 50 that is 300 wide,
  // part.width is min(460, 350) - 100 = 250.
  part.width = std::min(x + width, a.x + a.width) - part.x;
  part.height = std::min(y + height, a.y + a.height) - part.y;
  // The buffer's first byte stands for the view's top left corner, so a part that starts further
  // in is not drawn. One that ends early is, and the rest stays zero.
  if (part.width <= 0 || part.height <= 0 || part.x != x || part.y != y) return;
  const Babl* display = DisplayFormat(input_);
  const int bpp = babl_format_get_bytes_per_pixel(display);
  std::vector<uint8_t> shown(static_cast<size_t>(width) * height * bpp, 0);
  corrected_->Render(input_.buffer, part, display, shown.data(), width * bpp);
  gimp_preview_draw_buffer(preview, shown.data(), width * bpp);
}

}  // namespace lustrado::gimp
