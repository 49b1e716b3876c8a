// What the results of the session page's operations do to the page: a signed or failed take, a
// history check that found something, nothing or could not check, a folder re-linked, automatic
// watching switched. The rows of those operations in the table of operations name these.
#pragma once

#include <optional>
#include <string>

#include "features/session_page/session_page_state.hpp"
#include "tamsel/core/result.hpp"
#include "tamsel/core/verify.hpp"
#include "tamsel/gui/model/host.hpp"
#include "tamsel/gui/model/jobs.hpp"
#include "tamsel/gui/model/session_loader.hpp"
#include "tamsel/ops/take/take.hpp"

namespace tamsel::gui::session_page {

// The take was signed: its description is emptied (the next take starts without one), a save it
// repaired is remembered for the folder it was signed in, the outcome says what was signed, and the
// session is read again.
void on_take_signed(SessionPageState& page, Jobs& jobs, Host& host, ops::TakeSignedTexts texts);
// A take fails when the key is gone (among other reasons): the failure shows, and the key of the
// session on show is asked about again rather than the header going on saying it is on this machine.
void on_take_failed(Jobs& jobs, Host& host, const Error& error, JobDialog from);

// The check answered: the page of the checked session (`cache`) holds on to a problem until a check
// finds none, and its header names the signers that check vouches for; the outcome says what the
// check found unless it was a quiet one.
void on_history_checked(SessionPageState& page, std::optional<PageCache>& cache, Jobs& jobs, Host& host,
                        core::ChainReport report);
// A quiet check that could not check leaves the outcome on show and says so in the page's problem
// card instead (signing waits for a check that finds nothing); any other shows its failure.
void on_history_check_failed(SessionPageState& page, std::optional<PageCache>& cache, Jobs& jobs,
                             const Error& error, JobDialog from);

// The session was re-linked to `folder`: its page there opens.
void on_relinked(Jobs& jobs, Host& host, std::string folder);
// Automatic watching of the folder was switched: the session and what the watcher watches are read
// again.
void on_folder_watch_switched(Jobs& jobs, Host& host, bool on);

}  // namespace tamsel::gui::session_page
