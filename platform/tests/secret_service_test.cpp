// The keystore over the real Secret Service (the test runner starts a throwaway gnome-keyring),
// checked from outside with secret-tool and from a second process.
#include "tamsel/platform/secret_service.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tamsel/core/keystore.hpp"
#include "tamsel/core/signing.hpp"
#include "tamsel/testing/session_bus.hpp"
#include "tamsel/testing/temp_dir.hpp"

// Checks the keystore functions against a live Secret Service, comparing what they store and load
// with what secret-tool sees and with what a second process reads. The helper run starts programs
// and captures their stdout and exit code. Some tests start this same binary again with
// TAMSEL_CHILD_ variables set; child_exit then acts on them during static initialisation and ends
// the process before any test runs. This lets a test give the child another bus or a locked
// keyring without changing its own session. The last fixture checks how find_signing_key chooses
// among several contributors.
extern char** environ;

namespace keystore = tamsel::core::keystore;

namespace {

// What run reports. An exit_code of -1 means the program never started, because making the pipes
// or spawning failed.
struct Outcome {
  int exit_code = -1;
  std::string out;
};

// Runs a program without a shell, feeding `input` on stdin; `env` entries ("NAME=value") are
// added to (or replace in) the environment.
Outcome run(const std::vector<std::string>& argv, const std::string& input = {},
            const std::vector<std::string>& env = {}) {
  // Close-on-exec keeps the child from inheriting the extra pipe ends. If it held the write end of
  // its own stdin, it would never see end of input.
  int in_pipe[2], out_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 clears close-on-exec on the copies, so descriptors 0 and 1 survive the exec. Stderr is
  // not redirected and goes where the parent's goes.
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);

  std::vector<std::string> env_strings;
  // Names are compared up to and including "=". With HOME=/tmp in env, an inherited HOME=/root is
  // dropped, but HOMEPAGE=x stays.
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    bool replaced = false;
    for (const auto& o : env)
      replaced |= entry.substr(0, entry.find('=') + 1) == o.substr(0, o.find('=') + 1);
    if (!replaced) env_strings.push_back(entry);
  }
  env_strings.insert(env_strings.end(), env.begin(), env.end());
  // These arrays point into env_strings and argv_copy, so both must be complete before the
  // pointers are taken and must outlive the spawn. Each array ends with a null pointer, as exec
  // requires.
  std::vector<char*> envp, args;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (auto& s : argv_copy) args.push_back(s.data());
  args.push_back(nullptr);

  pid_t pid = 0;
  // Returns an error number instead of setting errno. A name without a slash, such as secret-tool,
  // is searched for in PATH.
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent gives up the child's ends. While it still held out_pipe[1], the read loop below
  // would never reach end of file.
  close(in_pipe[0]);
  close(out_pipe[1]);
  Outcome result;
  if (rc == 0) {
    if (!input.empty()) {
      [[maybe_unused]] auto n = write(in_pipe[1], input.data(), input.size());
    }
  }
  // Closing the write end is what tells the child its input is complete, also when the input is
  // empty.
  close(in_pipe[1]);
  char buf[4096];
  ssize_t n = 0;
  while ((n = read(out_pipe[0], buf, sizeof buf)) > 0) result.out.append(buf, static_cast<std::size_t>(n));
  close(out_pipe[0]);
  // Without a child there is nothing to wait for, and exit_code keeps its -1.
  if (rc != 0) return result;
  int status = 0;
  waitpid(pid, &status, 0);
  // Follows the shell's convention for a death by signal: SIGKILL, number 9, gives 137.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// Builds a random version 4 UUID, so that runs sharing a keyring do not meet each other's
// credentials.
std::string random_contributor_id() {
  unsigned char b[16];
  randombytes_buf(b, sizeof b);
  // The high half of byte 6 becomes the version: 0xAB turns into 0x4B.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  // The top two bits of byte 8 become binary 10, the UUID variant: 0xFF turns into 0xBF.
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  // 16 bytes make 32 hex digits, plus the terminating zero that sodium_bin2hex writes.
  char hex[33];
  sodium_bin2hex(hex, sizeof hex, b, sizeof b);
  const std::string h(hex);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" +
         h.substr(20);
}

// Reads the secret with the same two attributes the keystore's credentials are found by: the fixed
// service and the contributor id as account.
Outcome lookup(const std::string& id) {
  return run({"secret-tool", "lookup", "service", "tamsel-core", "account", id});
}

// Counts the items secret-tool finds under our attributes and collects their labels.
std::vector<std::string> labels(const std::string& id) {
  // secret-tool prints the item details on stderr and stdout depending on version; merge them.
  const Outcome r =
      run({"sh", "-c", "secret-tool search --all service tamsel-core account \"$1\" 2>&1", "sh", id});
  std::vector<std::string> out;
  std::size_t pos = 0;
  // "label = " is 8 characters long. For "label = abc" at position 0 the line ends at 11, so 11 -
  // 0 - 8 = 3 characters are taken. One element is added per item, so the size of the result also
  // shows duplicates.
  while ((pos = r.out.find("label = ", pos)) != std::string::npos) {
    const std::size_t end = r.out.find('\n', pos);
    out.push_back(r.out.substr(pos + 8, end - pos - 8));
    pos = end;
  }
  return out;
}

// Stores bytes that are not UTF-8 under the contributor's credential, from outside; the exit code.
int outcome_of_binary_store(const std::string& id) {
  return run({"secret-tool", "store", "--label=binary", "service", "tamsel-core", "account", id},
             "\xff\xfe\x41")
      .exit_code;
}

// When started as a child by the tests below, this program reads one key and exits: 0 when it
// equals TAMSEL_CHILD_EXPECT, 3 otherwise; it prints the error chain on stdout.
// With TAMSEL_CHILD_STORE set, it stores a key instead and prints what storing says.
// With TAMSEL_CHILD_LOCK set, it first stores a key and locks the default keyring, then prints
// what loading and storing say.
void store_and_lock(tamsel::core::CredentialStore& credentials, const char* account) {
  // The key is stored while the keyring is still unlocked, so that the later failures come from
  // the lock and not from a missing item. The exit codes 4, 5 and 6 tell a failed preparation
  // apart from the expected 3.
  if (!keystore::store_key(credentials, account, "key-text").ok()) std::_Exit(4);
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  SecretCollection* collection =
      service != nullptr
          ? secret_collection_for_alias_sync(service, "default", SECRET_COLLECTION_NONE, nullptr, &error)
          : nullptr;
  if (collection == nullptr) std::_Exit(5);
  // The list only borrows the collection: g_list_free releases the list nodes, and the collection
  // needs its own unref.
  GList* objects = g_list_append(nullptr, collection);
  const gint locked = secret_service_lock_sync(service, objects, nullptr, nullptr, &error);
  g_list_free(objects);
  g_object_unref(collection);
  g_object_unref(service);
  // The call returns how many objects were locked, and exactly one was passed.
  if (locked != 1) std::_Exit(6);
  // Tries to replace the existing credential in the locked keyring. The message becomes the first
  // output line; the load in child_exit adds the second.
  auto stored = keystore::store_key(credentials, account, "other-key-text");
  std::fputs(stored.ok() ? "stored" : stored.error().chain().c_str(), stdout);
  std::fputs("\n", stdout);
}

// Initialising this constant runs before main, and so before GoogleTest. Without
// TAMSEL_CHILD_ACCOUNT it returns 0 and the tests go ahead; with it, every path ends in _Exit.
const int child_exit = [] {
  const char* account = std::getenv("TAMSEL_CHILD_ACCOUNT");
  if (account == nullptr) return 0;
  const auto credentials = tamsel::platform::make_secret_service_store();
  if (std::getenv("TAMSEL_CHILD_LOCK") != nullptr) store_and_lock(*credentials, account);
  if (std::getenv("TAMSEL_CHILD_STORE") != nullptr) {
    auto stored = keystore::store_key(*credentials, account, "key-text");
    std::fputs(stored.ok() ? "stored" : stored.error().chain().c_str(), stdout);
    // _Exit does not flush stdio buffers, so without this the parent would read nothing from the
    // pipe.
    std::fflush(stdout);
    // Store mode exits with 3 even when storing worked, so the parent has to judge by the printed
    // text.
    std::_Exit(3);
  }
  auto key = keystore::load_key(*credentials, account);
  if (!key.ok()) {
    std::fputs(key.error().chain().c_str(), stdout);
    std::fflush(stdout);
    std::_Exit(3);
  }
  const char* expect = std::getenv("TAMSEL_CHILD_EXPECT");
  // Without TAMSEL_CHILD_EXPECT a key that loads still gives 3. Only a match gives 0.
  std::_Exit(expect != nullptr && key->equals(expect) ? 0 : 3);
}();

// Gives each test a fresh contributor id and a store of its own.
class SecretServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // sodium_init returns 1 when the library is already initialised, as it is from the second test
    // on; only -1 is a failure.
    ASSERT_GE(sodium_init(), 0);
    id_ = random_contributor_id();
  }
  // The result is ignored because some tests store nothing or have already deleted the key.
  void TearDown() override { (void)keystore::delete_key(*credentials_, id_); }
  std::shared_ptr<tamsel::core::CredentialStore> credentials_ = tamsel::platform::make_secret_service_store();
  std::string id_;
};

TEST_F(SecretServiceTest, StoredKeyIsSeenBySecretToolAndASecondProcess) {
  const auto key = tamsel::core::signing::generate_key();
  ASSERT_TRUE(keystore::store_key(*credentials_, id_, key.secret_key.view()).ok());

  const Outcome outside = lookup(id_);
  EXPECT_EQ(outside.exit_code, 0);
  EXPECT_EQ(outside.out, std::string(key.secret_key.view()));
  // Comparing the whole vector checks two things: there is exactly one item, and a credential made
  // by the keystore is labelled with the id followed by ".tamsel-core".
  EXPECT_EQ(labels(id_), std::vector<std::string>{id_ + ".tamsel-core"});

  auto loaded = keystore::load_key(*credentials_, id_);
  ASSERT_TRUE(loaded.ok()) << loaded.error().chain();
  EXPECT_EQ(loaded->view(), key.secret_key.view());

  // /proc/self/exe still names this test binary at the moment the child executes it. The child
  // inherits the session bus address and so reaches the same keyring.
  const Outcome child =
      run({"/proc/self/exe"}, {},
          {"TAMSEL_CHILD_ACCOUNT=" + id_, "TAMSEL_CHILD_EXPECT=" + std::string(key.secret_key.view())});
  EXPECT_EQ(child.exit_code, 0) << child.out;
}

// Linking the platform library sets nothing up: a key reaches the keyring only through a store the
// program made, and every store made reaches the same keyring.
TEST_F(SecretServiceTest, OnlyAMadeStoreReachesTheKeyring) {
  ASSERT_TRUE(keystore::store_key(*credentials_, id_, "key-text").ok());

  const auto another = tamsel::platform::make_secret_service_store();
  auto loaded = keystore::load_key(*another, id_);
  ASSERT_TRUE(loaded.ok()) << loaded.error().chain();
  EXPECT_EQ(loaded->view(), "key-text");

  // This store stands for a program that has set nothing up: each operation fails with the same
  // cause.
  tamsel::core::NoCredentialStore none;
  const std::string no_store =
      "failed to access OS secure storage: No default store has been set, so cannot search or create entries";
  auto not_loaded = keystore::load_key(none, id_);
  ASSERT_FALSE(not_loaded.ok());
  EXPECT_EQ(not_loaded.error().chain(), no_store);
  auto not_deleted = keystore::delete_key(none, id_);
  ASSERT_FALSE(not_deleted.ok());
  EXPECT_EQ(not_deleted.error().chain(), no_store);
  // The failed delete through the empty store must not have touched the real credential.
  EXPECT_EQ(lookup(id_).out, "key-text");
}

TEST_F(SecretServiceTest, ReplacingAKeepsOneCredentialAndItsLabel) {
  // A credential made from outside, with its own label.
  const Outcome made =
      run({"secret-tool", "store", "--label=made by hand", "service", "tamsel-core", "account", id_},
          "first-key-text");
  ASSERT_EQ(made.exit_code, 0);
  auto loaded = keystore::load_key(*credentials_, id_);
  ASSERT_TRUE(loaded.ok()) << loaded.error().chain();
  EXPECT_EQ(loaded->view(), "first-key-text");

  // Replacing twice would expose a store that adds a new item each time instead of updating the
  // one found by its attributes.
  ASSERT_TRUE(keystore::store_key(*credentials_, id_, "second-key-text").ok());
  ASSERT_TRUE(keystore::store_key(*credentials_, id_, "third-key-text").ok());
  EXPECT_EQ(lookup(id_).out, "third-key-text");
  EXPECT_EQ(labels(id_), std::vector<std::string>{"made by hand"});
}

// The chain joins the message and its cause with ": ". Loading and deleting report the same cause
// under different messages.
TEST_F(SecretServiceTest, MissingCredentialIsAFailureWithItsCause) {
  auto loaded = keystore::load_key(*credentials_, id_);
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(
      loaded.error().chain(),
      "failed to retrieve private key from OS secure storage (it may have been deleted, or this may be a "
      "different machine/user account than the one `tamsel init` was run on): No matching credential found");
  auto deleted = keystore::delete_key(*credentials_, id_);
  ASSERT_FALSE(deleted.ok());
  EXPECT_EQ(deleted.error().chain(),
            "failed to delete private key from OS secure storage: No matching credential found");
}

TEST_F(SecretServiceTest, DeleteRemovesTheCredential) {
  ASSERT_TRUE(keystore::store_key(*credentials_, id_, "key-text").ok());
  ASSERT_EQ(lookup(id_).exit_code, 0);
  ASSERT_TRUE(keystore::delete_key(*credentials_, id_).ok());
  const Outcome after = lookup(id_);
  // The exit code is needed as well as the output, since an empty secret would also print nothing.
  EXPECT_NE(after.exit_code, 0);
  EXPECT_EQ(after.out, "");
  EXPECT_FALSE(keystore::load_key(*credentials_, id_).ok());
}

TEST_F(SecretServiceTest, SecretThatIsNotTextIsABadEncoding) {
  const Outcome made = run(
      {"secret-tool", "store", "--label=binary", "service", "tamsel-core", "account", id_}, "\xff\xfe\x41");
  ASSERT_EQ(made.exit_code, 0);
  auto loaded = keystore::load_key(*credentials_, id_);
  ASSERT_FALSE(loaded.ok());
  // The count is asserted first, so that causes[0] exists when it is read.
  ASSERT_EQ(loaded.error().causes.size(), 1u);
  EXPECT_EQ(loaded.error().causes[0], "Password data is not valid UTF-8");
}

TEST_F(SecretServiceTest, UnreachableStoreIsReportedAsSuch) {
  // The bad address goes only into the child's environment, so this process keeps its working
  // connection for the cleanup.
  const Outcome child =
      run({"/proc/self/exe"}, {},
          {"TAMSEL_CHILD_ACCOUNT=" + id_, "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus"});
  EXPECT_EQ(child.exit_code, 3);
  // Only the start of the message and the step to its cause are pinned. The transport's own words
  // after them are left open.
  EXPECT_EQ(child.out.rfind("failed to retrieve private key from OS secure storage (", 0), 0u) << child.out;
  EXPECT_NE(child.out.find("): Couldn't access platform storage: "), std::string::npos) << child.out;
}

// A session bus on which nothing provides the Secret Service (no keyring installed): the bus's own
// words, then a line that says what to install.
TEST_F(SecretServiceTest, NoProviderOnTheBusSaysWhatToInstall) {
  const tamsel::testing::PrivateBus bus;
  const std::string hint =
      "\nSigning keys are kept by a Secret Service provider, such as gnome-keyring: install one (sudo apt "
      "install gnome-keyring) and log in again.";
  // The private bus is given to the child alone. Since store mode exits with 3 in any case, the
  // full text below is the real check.
  const Outcome stored = run(
      {"/proc/self/exe"}, {},
      {"TAMSEL_CHILD_ACCOUNT=" + id_, "TAMSEL_CHILD_STORE=1", "DBUS_SESSION_BUS_ADDRESS=" + bus.address()});
  EXPECT_EQ(stored.exit_code, 3);
  EXPECT_EQ(stored.out,
            "failed to store private key in OS secure storage: Couldn't access platform storage: The name "
            "org.freedesktop.secrets was not provided by any .service files" +
                hint);
  const Outcome loaded = run({"/proc/self/exe"}, {},
                             {"TAMSEL_CHILD_ACCOUNT=" + id_, "DBUS_SESSION_BUS_ADDRESS=" + bus.address()});
  EXPECT_EQ(loaded.exit_code, 3);
  EXPECT_TRUE(loaded.out.ends_with(hint)) << loaded.out;
  // No bus at all is another fault: no provider to name.
  const Outcome no_bus =
      run({"/proc/self/exe"}, {},
          {"TAMSEL_CHILD_ACCOUNT=" + id_, "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus"});
  // The advice to install a provider must be tied to a bus that answers but has none, not to every
  // connection failure.
  EXPECT_EQ(no_bus.out.find("gnome-keyring"), std::string::npos) << no_bus.out;
}

// A locked keyring in a session of its own (so that the other tests keep their unlocked one):
// both reading and writing report the store as unreachable, and nothing waits for a password.
TEST(SecretServiceLocked, LockedKeyringIsReportedAsUnreachable) {
  tamsel::testing::TempDir home;
  std::filesystem::create_directories(home / "share");
  std::filesystem::create_directories(home / "run");
  // The XDG base directory specification requires the runtime directory to be accessible by its
  // owner only.
  std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
  // The daemon reads the password for its new keyring from stdin, and && stops the script if it
  // fails to start. After the script, "sh" fills $0, the binary $1 and the id $2. With exec the
  // child replaces the shell, so its exit code is the one passed on.
  const std::string script =
      "printf %s locked-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null && "
      "TAMSEL_CHILD_LOCK=1 TAMSEL_CHILD_ACCOUNT=\"$2\" exec \"$1\"";
  // Resolved here because inside the script /proc/self/exe would name the shell.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // Fresh HOME and XDG folders keep this daemon's keyring files and sockets apart from those of
  // the outer session.
  const Outcome r =
      run({"dbus-run-session", "--", "sh", "-c", script, "sh", self, random_contributor_id()}, {},
          {"HOME=" + home.path().string(), "XDG_DATA_HOME=" + (home / "share").string(),
           "XDG_RUNTIME_DIR=" + (home / "run").string()});
  EXPECT_EQ(r.exit_code, 3) << r.out;
  // The first line comes from the attempt to store, the second from the attempt to load.
  EXPECT_EQ(
      r.out,
      "failed to store private key in OS secure storage: Couldn't access platform storage: the keyring "
      "holding "
      "the credential is locked\n"
      "failed to retrieve private key from OS secure storage (it may have been deleted, or this may be a "
      "different machine/user account than the one `tamsel init` was run on): Couldn't access platform "
      "storage: the keyring holding the credential is locked");
}

// Keeps a contributor list in manifest order, oldest first, whose keys are not stored until a test
// does so. Teardown tries every listed id, stored or not.
class FindSigningKeyTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_GE(sodium_init(), 0); }
  void TearDown() override {
    for (const auto& c : contributors_) (void)keystore::delete_key(*credentials_, c.contributor_id);
  }
  // A manifest contributor with a fresh key; its secret key text is returned.
  std::string add_contributor() {
    auto key = tamsel::core::signing::generate_key();
    contributors_.push_back({random_contributor_id(), "Name", key.public_key, "2026-01-01T10:00:00+01:00"});
    return std::string(key.secret_key.view());
  }
  std::shared_ptr<tamsel::core::CredentialStore> credentials_ = tamsel::platform::make_secret_service_store();
  std::vector<tamsel::core::Contributor> contributors_;
};

TEST_F(FindSigningKeyTest, PrefersTheLastListedContributorWithAKey) {
  const std::string a = add_contributor();
  const std::string b = add_contributor();
  ASSERT_TRUE(keystore::store_key(*credentials_, contributors_[0].contributor_id, a).ok());
  auto found = keystore::find_signing_key(*credentials_, contributors_);
  ASSERT_TRUE(found.ok()) << found.error().chain();
  EXPECT_EQ(found->contributor, contributors_[0]);  // B has no credential: skipped
  EXPECT_EQ(found->secret_key.view(), a);

  // Once the later contributor has a key too, the choice moves from index 0 to index 1, although
  // the first key is still there.
  ASSERT_TRUE(keystore::store_key(*credentials_, contributors_[1].contributor_id, b).ok());
  found = keystore::find_signing_key(*credentials_, contributors_);
  ASSERT_TRUE(found.ok()) << found.error().chain();
  EXPECT_EQ(found->contributor, contributors_[1]);
  EXPECT_EQ(found->secret_key.view(), b);
}

// Only contributor 0 gets its own key. The search prefers later entries, so it must pass over the
// three unusable credentials at 3, 2 and 1 without stopping at an error.
TEST_F(FindSigningKeyTest, SkipsCredentialsThatCannotSignForTheContributor) {
  const std::string a = add_contributor();
  add_contributor();
  add_contributor();
  add_contributor();
  ASSERT_TRUE(keystore::store_key(*credentials_, contributors_[0].contributor_id, a).ok());
  // Contributor 1: a valid key, but not the one its public key records.
  const auto stranger = tamsel::core::signing::generate_key();
  ASSERT_TRUE(
      keystore::store_key(*credentials_, contributors_[1].contributor_id, stranger.secret_key.view()).ok());
  // Contributor 2: text that is no key at all. Contributor 3: bytes that are no text.
  ASSERT_TRUE(keystore::store_key(*credentials_, contributors_[2].contributor_id, "not a key").ok());
  ASSERT_EQ(outcome_of_binary_store(contributors_[3].contributor_id), 0);

  auto found = keystore::find_signing_key(*credentials_, contributors_);
  ASSERT_TRUE(found.ok()) << found.error().chain();
  EXPECT_EQ(found->contributor.contributor_id, contributors_[0].contributor_id);

  // With the only usable key gone, the three bad credentials still count as no key. The 4 in the
  // message is the number of recorded contributors, not of credentials found.
  ASSERT_TRUE(keystore::delete_key(*credentials_, contributors_[0].contributor_id).ok());
  found = keystore::find_signing_key(*credentials_, contributors_);
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(
      found.error().chain(),
      "no signing key found in OS secure storage for any of this project's 4 recorded contributor(s). This "
      "usually means this project was initialized on a different device or user account, or the key was "
      "deleted without running `tamsel de-init`. If the key is unrecoverable, see `tamsel "
      "recover-identity`.");
}

TEST_F(FindSigningKeyTest, NeverPicksAContributorAnIdentityRecoveryNamedUnrecoverable) {
  // All three get a valid key, so only the history passed in can change which one is chosen.
  for (int i = 0; i < 3; ++i) {
    const std::string secret = add_contributor();
    ASSERT_TRUE(keystore::store_key(*credentials_, contributors_.back().contributor_id, secret).ok());
  }
  const auto id = [&](int i) { return contributors_[static_cast<std::size_t>(i)].contributor_id; };
  const auto recovery = [](std::vector<std::string> lost) {
    tamsel::core::LedgerEntry e;
    e.event_type = tamsel::core::EventType::IdentityRecovery;
    e.identity_recovery = tamsel::core::IdentityRecovery{std::move(lost)};
    return e;
  };
  // Carries the id of contributor 2, to show that a rotation neither rules a contributor out nor
  // brings back one that a recovery has named.
  tamsel::core::LedgerEntry rotation;
  rotation.event_type = tamsel::core::EventType::KeyRotation;
  rotation.key_rotation = tamsel::core::KeyRotation{id(2)};

  struct Case {
    const char* name;
    std::vector<tamsel::core::LedgerEntry> history;
    int expected;  // index of the contributor found; -1 when none may sign
  };
  // Contributor 2 wins unless named. In the fourth case the recoveries add up: 2 and 1 are both
  // out, which leaves 0.
  const std::vector<Case> cases{
      {"no history", {}, 2},
      {"a rotation names no one unrecoverable", {rotation}, 2},
      {"the newest named", {recovery({id(2)})}, 1},
      {"two recoveries, each naming one", {recovery({id(2)}), rotation, recovery({id(1)})}, 0},
      {"every one named", {recovery({id(0), id(1), id(2)})}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto found = keystore::find_signing_key(*credentials_, contributors_, c.history);
    if (c.expected < 0) {
      ASSERT_FALSE(found.ok());
      EXPECT_EQ(found.error().message.rfind("no signing key found in OS secure storage for any of this "
                                            "project's 3 recorded contributor(s).",
                                            0),
                0u);
      // A failed result has no contributor to compare, so the checks below are skipped.
      continue;
    }
    ASSERT_TRUE(found.ok()) << found.error().chain();
    EXPECT_EQ(found->contributor.contributor_id, id(c.expected));
  }
}

TEST_F(FindSigningKeyTest, EmptyListFailsAtOnce) {
  auto found = keystore::find_signing_key(*credentials_, {});
  ASSERT_FALSE(found.ok());
  // Having no contributors is a failure with a plain message: no credential was tried, so no cause
  // is attached.
  EXPECT_TRUE(found.error().causes.empty());
  EXPECT_EQ(
      found.error().message.rfind("no signing key found in OS secure storage for any of this project's 0 "
                                  "recorded contributor(s).",
                                  0),
      0u);
}

}  // namespace
