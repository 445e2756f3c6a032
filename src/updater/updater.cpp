/*
 * Looks for a newer release at a list of https endpoints and installs it over the running program.
 * check asks the endpoints in order until one answers 204 or gives a readable manifest, and
 * returns an update only when its version is newer and it has an entry for this platform.
 * download_and_install streams that update's package into a temporary file beside the program and
 * verifies its signature. Only then are program files replaced, either by a single rename or
 * through install_program.
 */
#include "updater/updater.hpp"

#include <fmt/format.h>

#include "base/http_status.hpp"
#include "base/lazy_modules.hpp"
#include "base/text.hpp"
#include "updater/https_get.hpp"
#include "updater/minisign.hpp"
#include "updater/package_file.hpp"
#include "updater/version_order.hpp"

namespace zept::updater {

namespace {

bool is_https(std::string_view address) {
  return text::to_lower_ascii(address.substr(0, 8)) == "https://";
}

bool is_success(long status) {
  return status >= 200 && status <= 299;
}

constexpr std::uint64_t k_max_manifest_bytes = 1024 * 1024;

AppError manifest_too_large() {
  return AppError::plain("the release manifest is larger than 1 MiB");
}

}  // namespace

Result<Updater> Updater::create(UpdaterSettings settings, SemVer current_version) {
  if (settings.endpoints.empty()) {
    return fail(AppError::plain("Updater does not have any endpoints set."));
  }
  // One endpoint without https refuses the whole configuration, even if the others are fine.
  for (const auto& endpoint : settings.endpoints) {
    if (!is_https(endpoint)) {
      return fail(AppError::plain("the update endpoint must use https: " + endpoint));
    }
  }
  return Updater(std::move(settings), std::move(current_version));
}

CheckResult<std::optional<Update>> Updater::check(CancelToken* cancel) const {
  // Holds the latest transport or parse error. If the first endpoint cannot be reached and the
  // second answers 500, the first one's error is reported, since a bad status records no text.
  std::optional<std::string> remembered;
  // Stays true only while each answer is a 404: 404 and 404 keep it, 404 and 500 clear it, and so
  // does an endpoint that cannot be reached.
  bool every_not_found = true;
  std::optional<ReleaseManifest> manifest;
  for (const auto& endpoint : m_settings.endpoints) {
    std::string body;
    // A manifest is a few hundred bytes; a body past the bound is refused as it arrives, so that
    // a server that sends without end cannot fill the memory.
    ResponseReceiver receiver{
        .on_head = [](const ResponseHead& head) -> Result<void> {
          // A declared length allows refusal before the body; the header may be absent, so
          // on_piece counts the bytes as well.
          if (head.content_length && *head.content_length > k_max_manifest_bytes) {
            return fail(manifest_too_large());
          }
          return {};
        },
        .on_piece = [&body](std::string_view piece) -> Result<void> {
          if (body.size() + piece.size() > k_max_manifest_bytes)
            return fail(manifest_too_large());
          body.append(piece);
          return {};
        }};
    auto head = https_get(
        endpoint, {.accept = "application/json", .ca_file = m_settings.ca_file, .cancel = cancel},
        receiver);
    if (!head) {
      // A cancel ends the whole check, where other errors move on to the next endpoint.
      if (head.error().kind() == ErrorKind::Cancelled)
        return std::unexpected(CheckFailure{"cancelled"});
      remembered = head.error().text();
      every_not_found = false;
      continue;
    }
    if (head->status != 404)
      every_not_found = false;
    // 204 means no update and ends the search without asking later endpoints. It must be tested
    // before the 2xx check, which it would pass with no manifest to parse.
    if (head->status == 204)
      return std::optional<Update>();
    if (!is_success(head->status))
      continue;
    auto read = read_release_manifest(body);
    if (!read) {
      remembered = read.error().text();
      continue;
    }
    manifest = std::move(*read);
    break;
  }
  // A remembered error is more specific than the general message, so it goes first; the
  // every_not_found flag travels only with the general one.
  if (!manifest) {
    if (remembered)
      return std::unexpected(CheckFailure{std::move(*remembered)});
    return std::unexpected(
        CheckFailure{"Could not fetch a valid release JSON from the remote", every_not_found});
  }

  // The maker's server answers for the platforms it builds: a release without this platform is
  // only a fault when it is one this installation should move to.
  if (!is_newer(manifest->version, m_current))
    return std::optional<Update>();
  auto entry = manifest->platforms.find(k_platform_key);
  if (entry == manifest->platforms.end()) {
    return std::unexpected(CheckFailure{fmt::format(
        "None of the fallback platforms `[\"{}\"]` were found in the response `platforms` object",
        k_platform_key)});
  }
  return std::optional<Update>(Update{
      .version = manifest->version,
      .notes = manifest->notes,
      .published_at = manifest->pub_date,
      .url = entry->second.url,
      .signature = entry->second.signature,
  });
}

Result<void> Updater::download_and_install(const Update& update, const ProgramFiles& files,
                                           const DownloadCallbacks& callbacks,
                                           CancelToken* cancel) const {
  // This address comes from the manifest, so the check made on the endpoints in create does not
  // cover it.
  if (!is_https(update.url)) {
    return fail(AppError::plain("the package address must use https: " + update.url));
  }
  // The key and the signature are read before anything is fetched: a release that cannot verify
  // is not worth its download.
  auto key = ZEPT_TRY(minisign::decode_public_key(m_settings.pubkey));
  auto signature = ZEPT_TRY(minisign::decode_signature(update.signature));
  // Made before the download, so a folder that cannot be written to fails before the package is
  // requested. Each early return below removes the file through its destructor.
  auto package = ZEPT_TRY(PackageFile::create_beside(files.executable));

  std::optional<std::uint64_t> total;
  ResponseReceiver receiver{
      .on_head = [&total](const ResponseHead& head) -> Result<void> {
        if (!is_success(head.status)) {
          std::string status = std::to_string(head.status);
          // The text reads "404 Not Found" when a reason phrase is known, else just the number.
          if (auto reason = http::reason_phrase(head.status); !reason.empty()) {
            status += " " + std::string(reason);
          }
          return fail(AppError::plain("`Download request failed with status: " + status + "`"));
        }
        if (head.content_length && *head.content_length > k_max_package_bytes) {
          return fail(AppError::plain("package larger than 512 MiB"));
        }
        // Stays empty when the server declares no length, and the progress callback then gets no
        // total.
        total = head.content_length;
        return {};
      },
      .on_piece = [&](std::string_view piece) -> Result<void> {
        // Written first, so progress is reported only for bytes that reached the file.
        ZEPT_TRY(package.append(piece));
        if (callbacks.on_piece)
          callbacks.on_piece(piece.size(), total);
        return {};
      }};
  ZEPT_TRY(https_get(
      update.url,
      {.accept = "application/octet-stream", .ca_file = m_settings.ca_file, .cancel = cancel},
      receiver));
  // Marks the end of the transfer only: the signature is still unchecked and nothing is installed
  // yet.
  if (callbacks.on_end)
    callbacks.on_end();

  // Reads the finished file back by its path, so it has to follow the last append and come before
  // any step that installs from it.
  ZEPT_TRY(minisign::verify_file(key, signature, package.path()));
  // This process may still load modules after the new files are in place: it loads them now, so
  // that it never runs its executable with modules of another build.
  lazy_modules::load_all();
  std::error_code error;
  // A rename over a link would replace the link itself with a plain file and lose the versions
  // layout, so only a lone executable that is no link takes this way.
  if (files.companions.empty() && !std::filesystem::is_symlink(files.executable, error)) {
    ZEPT_TRY(package.check_executable());
    return package.install_over(files.executable);
  }
  // install_program makes its own files from the package, so this temporary one is never marked
  // installed and is removed on return.
  return install_program(package.path(), files, update.version.to_string());
}

}  // namespace zept::updater
