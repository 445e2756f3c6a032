#pragma once

// The updater: from its settings and the running version, it checks the release manifest at the
// configured endpoints, and downloads, verifies and installs the newer release's package in place
// of the running executable.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/semver.hpp"
#include "base/sync.hpp"
#include "updater/manifest.hpp"
#include "updater/program_archive.hpp"

namespace zept::updater {

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;   // Base64 text of a minisign public-key file
  std::string ca_file;  // PEM file of the authorities to trust; empty: the system's
};

// A release newer than the running version, with this platform's package.
struct Update {
  SemVer version;
  std::optional<std::string> notes;
  std::optional<ReleaseTime> published_at;
  std::string url;
  std::string signature;
};

// Why a check failed. `every_endpoint_not_found` is set when no endpoint gave a manifest and each
// answered 404, which the front end explains as a release not yet published.
struct CheckFailure {
  std::string text;
  bool every_endpoint_not_found = false;
};

template <class T>
using CheckResult = std::expected<T, CheckFailure>;

struct DownloadCallbacks {
  // Each piece of the body as it arrives: its length and the announced size.
  std::function<void(std::uint64_t length, std::optional<std::uint64_t> total)> on_piece;
  // Once the whole body has arrived, before the verification.
  std::function<void()> on_end;
};

class Updater {
 public:
  // Fails with "Updater does not have any endpoints set." for no endpoint and with "the update
  // endpoint must use https: {address}" for an endpoint that is not https.
  static Result<Updater> create(UpdaterSettings settings, SemVer current_version);

  // Tries the endpoints in order; no value when the release is not newer (or 204 answered).
  CheckResult<std::optional<Update>> check(CancelToken* cancel = nullptr) const;

  // Downloads the package into a temporary file beside the executable and verifies its signature
  // with the configured key. A program of one file is replaced by the package itself, which must
  // be an executable of this platform; a program of several files by the members of the package,
  // a tar archive of exactly those files. On any failure before the renames the program is
  // untouched, and no temporary file remains.
  Result<void> download_and_install(const Update& update, const ProgramFiles& files,
                                    const DownloadCallbacks& callbacks,
                                    CancelToken* cancel = nullptr) const;

 private:
  Updater(UpdaterSettings settings, SemVer current)
      : m_settings(std::move(settings)), m_current(std::move(current)) {}

  UpdaterSettings m_settings;
  SemVer m_current;
};

}  // namespace zept::updater
