// Which session a folder belongs to, as the operations started from a row of the list of sessions
// see it: the row names a work id, and the folder's pointer must name the same one.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "tamsel/core/project_head.hpp"
#include "tamsel/core/result.hpp"

namespace tamsel::ops {

// "the folder now belongs to another session ({})" with the work id the pointer names (control
// characters escaped): the words the watcher stops with, and the operations refuse with.
std::string another_session_words(std::string_view pointer_work_id);

// Refuses `folder` when its pointer names a session other than `work_id`, with "{folder}: " and
// another_session_words. Reads nothing but the pointer; a pointer that does not read is no refusal
// here (the operation's own opening of the session reports it).
[[nodiscard]] Status check_session_folder(const std::filesystem::path& folder, std::string_view work_id);

// Runs an operation the application starts from a listed session's row on `folder`: what `body`
// returns (a Result), with every opening of a project inside it held to the row's `work_id`
// (core::store::ExpectedSession). The operation reads the pointer once, when it opens the session,
// and acts on what that reading named; a pointer that names another session then refuses it, before
// anything of either session is touched, with "failed to {what}" over the refusal.
template <typename Body>
auto for_listed_session(const std::filesystem::path& folder, std::string_view work_id,
                        const std::string& what, Body&& body) -> decltype(std::forward<Body>(body)()) {
  (void)folder;
  core::store::ExpectedSession expected{std::string(work_id)};
  auto result = std::forward<Body>(body)();
  if (!result.ok() && expected.refusal()) return Error(*expected.refusal()).context("failed to " + what);
  return result;
}

}  // namespace tamsel::ops
