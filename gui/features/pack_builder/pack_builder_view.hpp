// The evidence-pack dialog "Prove what existed, and when": the take list on the left, on the right
// what the chosen take's pack will hold, and the row that previews the certificate or builds the pack.
#pragma once

#include <string>
#include <string_view>

#include "features/pack_builder/pack_builder.hpp"
#include "features/pack_builder/pack_builder_state.hpp"
#include "tamsel/evidence/certificate.hpp"
#include "tamsel/gui/model/palette.hpp"
#include "tamsel/gui/views/widgets.hpp"

namespace tamsel::gui {

namespace pack_builder {

// The whole dialog, while its flag is set and the session is open; the session page calls this with
// the parts it works with (pack_builder.hpp).
void evidence_pack_dialog(PackBuilderState& state, const Palette& p, const PackParts& parts,
                          const std::string& folder);

// What the dialog's parts draw with: its state, the palette and its parts.
struct Draw {
  PackBuilderState& state;
  const Palette& p;
  const PackParts& parts;
};

// Its content band: the two columns.
void evidence_pack_body(const Draw& d, const pack_builder::PackFrame& frame);
// Left: "Choose a take" and the take list (exactly 300 px wide); "Loading…" until the session's first
// view has arrived.
void take_column(const Draw& d, const pack_builder::PackFrame& frame);
// Right: what goes into the pack, shown while the chosen take's certificate model exists; "Loading…"
// while the view of the chosen take is being made.
void pack_builder_column(const Draw& d, const pack_builder::PackFrame& frame);
// The take rows, newest first, `chosen` marked; a click chooses the take.
void pack_take_list(const Draw& d, const pack_builder::PackView& view, std::string_view chosen);
// The chosen take's heading, facts, files and statement; the options are edited in place.
void pack_contents_panel(const Draw& d, const evidence::CertificateModel& model);
// The row of buttons: "Build pack", "Preview certificate", "Cancel" and the file count. The first two
// are disabled while the view is being made.
void pack_action_row(const Draw& d, widgets::RightToLeft& row, const pack_builder::PackFrame& frame,
                     const std::string& folder);

// A label-less checkbox on one include option, inert while not `enabled`.
void include_checkbox_cell(const char* id, bool enabled, bool& flag);
// A label-less checkbox that always shows ticked, for the files every pack holds.
void fixed_checkbox_cell(const char* id);

}  // namespace pack_builder

namespace pack_rows {

// The text of one take in the take list, in a column `row_width` wide.
void take_text(const pack_builder::PackTakeRow& row, const Palette& p, float row_width);
// A caption over a value, at least a 3.2th of the available width wide.
void fact_cell(const Palette& p, std::string_view caption, std::string_view value);
// One file of the chosen take: name and size, what it is (or that its copy is gone), its SHA-256.
void file_block(const evidence::CertificateFile& file, const Palette& p, std::string_view description);
// One file every pack holds: name, subtitle, the "ALWAYS INCLUDED" badge, and what it is.
void included_item(std::string_view name, std::string_view subtitle, std::string_view description,
                   const Palette& p);

}  // namespace pack_rows
}  // namespace tamsel::gui
