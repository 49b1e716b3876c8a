// What the results of the session page's check of the history do to the page: a check that found
// something, nothing, or could not check. The row of that operation in the table of operations names
// these (the take's and the watching switch's are in take_form.hpp, the re-link's in moved_folder.hpp).
#pragma once

#include <optional>

#include "features/session_page/session_page_state.hpp"
#include "tamsel/core/result.hpp"
#include "tamsel/core/verify.hpp"
#include "tamsel/gui/model/host.hpp"
#include "tamsel/gui/model/jobs.hpp"
#include "tamsel/gui/model/session_loader.hpp"

namespace tamsel::gui::session_page {

// The check answered: the page of the checked session (`cache`) holds on to a problem until a check
// finds none, and its header names the signers that check vouches for; the outcome says what the
// check found unless it was a quiet one.
void on_history_checked(SessionPageState& page, std::optional<PageCache>& cache, Jobs& jobs, Host& host,
                        core::ChainReport report);
// A quiet check that could not check leaves the outcome on show and says so in the page's problem
// card instead (signing waits for a check that finds nothing); any other shows its failure.
void on_history_check_failed(SessionPageState& page, std::optional<PageCache>& cache, Jobs& jobs,
                             const Error& error, JobDialog from);

}  // namespace tamsel::gui::session_page
