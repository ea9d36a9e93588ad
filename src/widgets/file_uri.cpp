// SPDX-License-Identifier: MIT
#include "widgets/file_uri.h"

#include <gio/gio.h>
#include <glib.h>

#include "widgets/gobject_ptr.h"

namespace qm {

namespace {

// A host part names this machine when it is absent, "localhost" or the
// machine's own name.
bool IsThisHost(const char* host) {
  return !host || !*host || g_ascii_strcasecmp(host, "localhost") == 0 ||
         g_ascii_strcasecmp(host, g_get_host_name()) == 0;
}

}  // namespace

std::optional<std::string> LocalPathFromFileUri(const std::string& uri) {
  gchar* rawHost = nullptr;
  const GCharPtr path(g_filename_from_uri(uri.c_str(), &rawHost, nullptr));
  // Wrapped only once the call above has written it, so the host string is freed on every return.
  const GCharPtr host(rawHost);
  if (!path || !IsThisHost(host.get())) return std::nullopt;
  return std::string(path.get());
}

std::optional<std::string> LocalPathFromUri(const std::string& uri) {
  const GCharPtr scheme(g_uri_parse_scheme(uri.c_str()));
  // A plain path such as /tmp/a has no scheme and ends here.
  if (!scheme) return std::nullopt;
  // Compared without case, so FILE: also gets the host check.
  if (g_ascii_strcasecmp(scheme.get(), "file") == 0) return LocalPathFromFileUri(uri);
  const auto file = GObjectRef<GFile>::Adopt(g_file_new_for_uri(uri.c_str()));
  const GCharPtr path(g_file_get_path(file.get()));
  if (!path || !*path) return std::nullopt;
  return std::string(path.get());
}

}  // namespace qm
