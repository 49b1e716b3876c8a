/*
 * Draws modal dialogs as a full-window backdrop with a centred card on top, and routes Escape and
 * Enter to the topmost one. Each dialog_window call pushes a layer on a shared stack, then runs
 * the caller's body and actions, during which main_action_on_enter can attach an Enter action to
 * that layer. end_frame must run once per frame after the dialogs: it empties the stack, remembers
 * the ids drawn, and fires at most one callback of the top layer. The ids remembered are how the
 * next frame tells a dialog just opened from one already there. The help dialog at the end is
 * built on the same path.
 */
#include "tamsel/gui/views/dialogs.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tamsel/gui/views/style.hpp"

namespace tamsel::gui::dialogs {
namespace {

// One dialog drawn in the current frame, bottom to top.
struct Layer {
  std::string id;
  // Held until end_frame, as `enter` is, so whatever these callbacks capture by reference must
  // outlive the drawing call.
  std::function<void()> close;
  std::function<void()> enter;
  bool enter_enabled = false;
  // True when the previous frame did not draw this id, so a dialog closed for a single frame
  // counts as newly opened again.
  bool opened_now = false;
};

struct Stack {
  std::vector<Layer> layers;          // this frame
  std::vector<std::string> previous;  // ids drawn in the previous frame
};

Stack& stack() {
  static Stack s;
  return s;
}

// Without key repeat, so holding Escape closes one dialog and not the whole stack frame after
// frame. An unmapped key gives a negative index and counts as not pressed.
bool key_pressed(ImGuiKey key) {
  const int index = ImGui::GetKeyIndex(key);
  return index >= 0 && ImGui::IsKeyPressed(index, false);
}

struct HelpSection {
  HelpTab tab;
  std::string_view heading;
  std::string_view text;
};

// Sections appear within their tab in the order they have here.
constexpr HelpSection kHelp[] = {
    {HelpTab::App, "Sessions",
     "A session is a folder you've told Quaverlyn to watch, usually a DAW project. Start one from \u201cNew "
     "session\u201d or \u201cOpen existing\u2026\u201d in the sidebar. Your files stay exactly where they "
     "are; "
     "Quaverlyn never moves, renames, or edits anything inside the folder itself."},
    {HelpTab::App, "Signing a take",
     "Open a session and click \u201cSign this take.\u201d That seals the current state of your project file "
     "(and "
     "any newly bounced audio you confirm) into the signed history, stamped with the time and your identity. "
     "Add "
     "a short note describing what changed; it becomes part of the permanent record. There's no limit on how "
     "often you sign; every deliberate save is a good time."},
    {HelpTab::App, "Your signing key",
     "Your signature comes from a private key generated on this computer and held in its secure storage (the "
     "desktop's keyring on Linux). It's never written to disk in plain text and never leaves this machine on "
     "its own. Back it up from a session's Identity section (\u201cBack up my key\u201d) and keep the file "
     "somewhere else entirely: a password manager, another drive. Without a backup, a dead disk means "
     "starting a "
     "new key with a visible gap in your history."},
    {HelpTab::App, "The Overview screen",
     "The dashboard icon in the header opens Overview: everything across every session that needs a look (an "
     "unreachable folder, unsigned changes, a key with no backup, a session that's gone quiet). Each item "
     "comes "
     "with a one-click fix. An empty queue means the record is caught up."},
    {HelpTab::App, "Appearance",
     "The gear icon opens Settings, including six color themes. Pick whichever suits your studio and the "
     "light "
     "in the room; themes only ever change color, and nothing about layout or how the app works is different "
     "between them."},
    {HelpTab::App, "Privacy",
     "Quaverlyn makes zero network calls. Nothing about your sessions, your files, or your signing key is "
     "sent "
     "anywhere; the signed history lives entirely on this computer, in a local folder (~/.tamsel) and this "
     "machine's secure storage. The only way anything leaves your computer is if you choose to share an "
     "evidence pack yourself."},
    {HelpTab::BackgroundService, "What it's for",
     "Clicking \u201cSign this take\u201d by hand covers deliberate saves well, but a project file can "
     "change "
     "many times in a session. A background watcher can sign automatically as you work, so nothing between "
     "deliberate takes goes unrecorded."},
    {HelpTab::BackgroundService, "A separate service",
     "It runs as its own small background service, outside the main app, so it keeps working even when this "
     "window is closed. A session's page shows \u201cwatched automatically\u201d once it's running and has "
     "picked that session up."},
    {HelpTab::BackgroundService, "Turning it on",
     "Two switches, both in this app \u2014 no terminal, no separate install. First, in Settings, check "
     "\u201cRun the background watcher\u201d (it registers itself as a service of your desktop session; no "
     "administrator permission is needed). Then, in each session you want covered, check \u201cWatch this "
     "folder automatically.\u201d If you were also given the companion tray app, its Start/Stop controls do "
     "the "
     "same thing as the Settings switch. Either way, signing takes by hand from this app always works the "
     "same "
     "regardless of whether the watcher is running."},
    {HelpTab::Evidence, "What's in a pack",
     "An evidence pack is a folder you can hand to anyone (a lawyer, a label, a collaborator) without them "
     "installing anything. It includes a two-page certificate (a plain-language summary plus the technical "
     "fingerprints), a verify.txt with step-by-step instructions, and, if you chose to include them, copies "
     "of "
     "the project file and audio as they existed at the moment you signed."},
    {HelpTab::Evidence, "Building one",
     "Open a session, choose Evidence pack, pick which signed take to build it from and which files to "
     "include, "
     "then choose where to save it. The certificate and fingerprints are always included; only the tangible "
     "file copies are optional."},
    {HelpTab::Evidence, "Checking one without this app",
     "verify.txt explains, in plain steps, how to confirm a pack's contents match its signature and haven't "
     "been altered, using only a hash tool anyone already has, no Quaverlyn install required. That's the "
     "point: the proof stands on its own."},
    {HelpTab::Evidence, "When to build one",
     "Whenever you might need to show your work later: before sharing a mix outside your studio, when a "
     "dispute comes up, or just to have on hand for a session you're proud of."},
};

}  // namespace

// Copies the busy state and error out of `jobs`, so the spec is a snapshot for one frame and has
// to be built anew for the next. Fields not set here keep their defaults until the caller changes
// them.
DialogSpec dialog_spec(const Jobs& jobs, const char* id, std::string kicker, Color kicker_color,
                       std::string title, float width, JobDialog from) {
  DialogSpec spec;
  spec.id = id;
  spec.kicker = std::move(kicker);
  spec.kicker_color = kicker_color;
  spec.title = std::move(title);
  spec.width = width;
  spec.busy = jobs.busy();
  spec.error = dialog_error(jobs, from);
  return spec;
}

// The toolkit has already added one item spacing after the last item, so callers wanting an exact
// distance pass it less that spacing. With a spacing of 8, a distance of 17 moves the cursor by 9,
// and a distance of 3 moves it back up by 5.
void gap(float height) {
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + height);
}

// Returns true only when a click on the backdrop closed the dialog in this call. Escape and Enter
// are handled later, in end_frame. `body` and `actions` must not draw another dialog themselves:
// the code here takes the last layer of the stack to be its own.
bool dialog_window(const Palette& p, const DialogSpec& spec, const std::function<void()>& body,
                   const std::function<void(widgets::RightToLeft&)>& actions, std::function<void()> close) {
  Stack& st = stack();
  Layer layer;
  layer.id = spec.id;
  // Copied, not moved, because the backdrop click at the end still needs `close`.
  layer.close = close;
  layer.opened_now = std::find(st.previous.begin(), st.previous.end(), layer.id) == st.previous.end();
  st.layers.push_back(std::move(layer));

  const ImGuiViewport* vp = ImGui::GetMainViewport();
  constexpr ImGuiWindowFlags kFixed = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                      ImGuiWindowFlags_NoSavedSettings |
                                      ImGuiWindowFlags_NoBringToFrontOnFocus;

  // Backdrop: takes every click outside the card.
  ImGui::SetNextWindowPos(vp->Pos);
  ImGui::SetNextWindowSize(vp->Size);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, to_vec4(theme::scrim_color(p)));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::Begin((std::string("##backdrop.") + spec.id).c_str(), nullptr,
               kFixed | ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoFocusOnAppearing);
  // Backdrop and card are raised in drawing order each frame, so a later dialog's backdrop covers
  // the earlier dialog's card and takes its clicks. The window flags keep focus from changing that
  // order.
  ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
  // The backdrop is not hovered where the card lies over it, so a click on the card does not
  // count.
  const bool backdrop_clicked = ImGui::IsWindowHovered() && ImGui::IsMouseClicked(ImGuiMouseButton_Left);
  ImGui::End();
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();

  // Card.
  ImGui::SetNextWindowPos({vp->Pos.x + vp->Size.x / 2, vp->Pos.y + vp->Size.y / 2}, ImGuiCond_Always,
                          {0.5f, 0.5f});
  // Equal minimum and maximum fix the width, while the height follows the content.
  ImGui::SetNextWindowSizeConstraints({spec.width, 0}, {spec.width, FLT_MAX});
  // Focus is taken only on opening; taking it every frame would keep pulling it away from whatever
  // the user moved to.
  if (st.layers.back().opened_now) ImGui::SetNextWindowFocus();
  ImGui::PushStyleColor(ImGuiCol_WindowBg, to_vec4(p.surface));
  ImGui::PushStyleColor(ImGuiCol_Border, to_vec4(spec.rule ? spec.rule->color : fade(p.ink, 0.2)));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, spec.rule ? spec.rule->width : 1.0f);
  // There is no vertical padding: the empty items at the card's top and bottom make those margins,
  // 17 and 14 including the item spacing.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {22, 0});
  ImGui::Begin(spec.id, nullptr, kFixed | ImGuiWindowFlags_AlwaysAutoResize);
  ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
  ImGuiWindow* card = ImGui::GetCurrentWindow();
  // The line's upper edge lies at the cursor: at y 100 with width 2 it is centred on 101 and
  // covers 100 to 102. The cursor does not advance by the line's width, so the margin below is
  // measured from that upper edge.
  auto full_rule = [&](std::optional<Stroke> stroke) {
    const Stroke s = stroke.value_or(Stroke{2, fade(p.ink, p.divider)});
    const float y = ImGui::GetCursorScreenPos().y + s.width / 2;
    // Across the whole card, margins included.
    card->DrawList->PushClipRect(card->Pos, {card->Pos.x + card->Size.x, card->Pos.y + card->Size.y});
    card->DrawList->AddLine({card->Pos.x, y}, {card->Pos.x + card->Size.x, y}, to_u32(s.color), s.width);
    card->DrawList->PopClipRect();
    ImGui::Dummy({0, 0});  // followed by one item spacing, which the margin below the rule includes
  };

  ImGui::Dummy({0, 17 - ImGui::GetStyle().ItemSpacing.y});
  dialog_heading(p, spec.kicker, spec.kicker_color, spec.title);
  gap(17 - ImGui::GetStyle().ItemSpacing.y);
  full_rule(spec.rule);
  gap(spec.body_margin_y - ImGui::GetStyle().ItemSpacing.y);
  // Body and actions have separate id scopes, so a button may carry the same label in both.
  ImGui::PushID("body");
  // Plain bodies stay usable while a job runs. The actions row lies outside this dimming, so its
  // buttons have to be disabled by the caller.
  const bool dim = spec.body != BodyKind::Plain && spec.busy;
  if (dim) ImGui::BeginDisabled();
  body();
  if (dim) ImGui::EndDisabled();
  if (spec.body == BodyKind::ContentThenWorking && spec.busy) {
    gap(10);
    widgets::text(text_style_font(TextStyle::Body), fade(p.ink, 0.58), "Working\u2026");
  }
  if (spec.error) {
    gap(10);
    widgets::text(text_style_font(TextStyle::Body), p.warn, *spec.error, true);
  }
  ImGui::PopID();
  gap(spec.body_margin_y - ImGui::GetStyle().ItemSpacing.y);
  full_rule(std::nullopt);
  gap(14 - ImGui::GetStyle().ItemSpacing.y);
  ImGui::PushID("actions");
  {
    widgets::RightToLeft row(35);
    actions(row);
  }
  ImGui::PopID();
  ImGui::Dummy({0, 14 - ImGui::GetStyle().ItemSpacing.y});
  ImGui::End();
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor(2);

  // Runs after the windows are ended and the styles popped, so the callback cannot leave the
  // toolkit's stacks unbalanced. Without a `close` the backdrop still swallows the click and the
  // dialog stays.
  if (backdrop_clicked && close) {
    st.layers.back().close = nullptr;  // closed now, not again by Escape
    close();
    return true;
  }
  return false;
}

// Attaches to the dialog being drawn, so it belongs inside a dialog's body or actions. A second
// call for the same dialog replaces the first, and outside any dialog the call does nothing.
void main_action_on_enter(bool enabled, std::function<void()> fire) {
  Stack& st = stack();
  if (st.layers.empty()) return;
  st.layers.back().enter = std::move(fire);
  st.layers.back().enter_enabled = enabled;
}

void end_frame() {
  Stack& st = stack();
  // Taken off the shared stack before any callback runs, so the next frame starts from an empty
  // one whatever the callback does.
  std::vector<Layer> layers = std::move(st.layers);
  st.layers.clear();
  st.previous.clear();
  // Done ahead of the early return: a frame without dialogs must empty this list too, or a dialog
  // opened again later would not count as new.
  for (const auto& l : layers) st.previous.push_back(l.id);
  if (layers.empty()) return;
  Layer& top = layers.back();
  // An open popup keeps Escape for itself, so the dialog under it stays.
  if (key_pressed(ImGuiKey_Escape) && !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) {
    if (top.close) top.close();
    // Escape ends here even if the top dialog has no `close`; the dialogs below it are not tried.
    return;
  }
  const bool enter = key_pressed(ImGuiKey_Enter) || key_pressed(ImGuiKey_KeyPadEnter);
  // The Enter press that opened a dialog is still reported as pressed in that same frame, and
  // without the `opened_now` test it would fire the new dialog's main action at once.
  if (enter && !top.opened_now && top.enter_enabled && top.enter) top.enter();
}

void dialog_heading(const Palette& p, const std::string& kicker, Color kicker_color,
                    const std::string& title) {
  widgets::section_label(kicker, kicker_color, 11, p.accent, p.warn);
  gap(3 - ImGui::GetStyle().ItemSpacing.y);
  widgets::text(text_style_font(TextStyle::Title), p.ink, title);
}

// `tab` is both read and written: a click changes it while the labels are drawn, so the sections
// below already follow it in this frame, while the clicked label gets its highlight in the next.
void help_body(const Palette& p, HelpTab& tab) {
  struct Tab {
    HelpTab tab;
    const char* label;
  };
  constexpr Tab kTabs[] = {{HelpTab::App, "App"},
                           {HelpTab::BackgroundService, "Background Service"},
                           {HelpTab::Evidence, "Evidence"}};
  // The bound is written out, so it has to change along with kTabs.
  for (std::size_t i = 0; i < 3; ++i) {
    if (i > 0) ImGui::SameLine(0, 18 + ImGui::GetStyle().ItemSpacing.x);
    const bool selected = tab == kTabs[i].tab;
    ImFont* f = assets::font(selected ? assets::Family::ExtraBold : assets::Family::SemiBold, 13);
    const ImVec2 size = f->CalcTextSizeA(13, 1e9f, 0, kTabs[i].label);
    // Read before the button, which moves the cursor on; the label is then painted over the
    // invisible button's area.
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    if (ImGui::InvisibleButton(kTabs[i].label, size)) tab = kTabs[i].tab;
    ImGui::GetWindowDrawList()->AddText(f, 13, pos, to_u32(selected ? p.accent : fade(p.ink, 0.63)),
                                        kTabs[i].label);
  }
  gap(10 - ImGui::GetStyle().ItemSpacing.y);
  {
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    const float w = ImGui::GetContentRegionAvail().x;
    // The half pixel centres the line on one pixel row: at y 200 it runs along 200.5 and fills 200
    // to 201 instead of blurring across two rows.
    ImGui::GetWindowDrawList()->AddLine({pos.x, pos.y + 0.5f}, {pos.x + w, pos.y + 0.5f},
                                        to_u32(fade(p.ink, p.hairline)), 1);
    ImGui::Dummy({w, 1});
  }
  gap(16 - ImGui::GetStyle().ItemSpacing.y);
  // A child of fixed height scrolls by itself, so the tabs above stay in view and the card keeps
  // its size from tab to tab.
  ImGui::BeginChild("help.sections", {0, 360}, false);
  bool first = true;
  for (const auto& s : kHelp) {
    if (s.tab != tab) continue;
    if (!first) gap(16 - ImGui::GetStyle().ItemSpacing.y);
    first = false;
    widgets::section_label(s.heading, fade(p.ink, 0.53), 11, p.accent, p.warn);
    gap(5 - ImGui::GetStyle().ItemSpacing.y);
    widgets::text(text_style_font(TextStyle::Body), fade(p.ink, 0.8), s.text, true);
  }
  ImGui::EndChild();
}

// Only clears the flag: the dialog is still drawn to the end of this frame, and show_help skips it
// from the next.
void close_button_row(const Palette& p, widgets::RightToLeft& row, bool& open) {
  const ImVec2 size = widgets::button_size("Close", Icon::None);
  row.next(size.x, size.y);
  if (widgets::secondary_button(p, "Close").clicked) open = false;
}

void show_help(const Jobs& jobs, const Palette& p, bool& open, HelpTab& tab) {
  if (!open) return;
  auto spec = dialog_spec(jobs, "dialog.help", "Help", fade(p.ink, 0.53), "How this works", 560);
  // Help has nothing to do with a running job, so it is not dimmed while one is busy.
  spec.body = BodyKind::Plain;
  spec.body_margin_y = 16;
  // The last callback outlives this call in the layer, so it captures nothing but `open`, which
  // refers to the caller's own flag. The other two run before dialog_window returns and may
  // capture locals. The result can be ignored because closing has already cleared the flag.
  dialog_window(
      p, spec, [&] { help_body(p, tab); }, [&](widgets::RightToLeft& row) { close_button_row(p, row, open); },
      [&open] { open = false; });
}

}  // namespace tamsel::gui::dialogs
