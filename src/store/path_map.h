// Where the copy of an address is kept under the site folder, and the text operations
// that turn a request path into that file name. Capture, crawler and preview all map
// with these, so a file written by one is found by the others. Operations that take a
// std::string& rewrite the caller's text as documented; callers rely on that.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/store_context.h"

namespace sg {

namespace fs {
class FileReader;
}

// Directory of a request path, '\\'-separated, beginning and ending with '\\' or empty.
// Side effect: every '/' of path becomes '\\'.
std::string DirectoryPart(std::string& path);
// File name for a request path; "index.html" for a directory. Side effect: '\\' -> '/'.
std::string FileNamePart(std::string& path);
std::string ExtensionOf(std::string_view name);
bool IsStaticExtension(std::string_view extension);
// The query that gives a page its own variant (empty for static types). Calls FileNamePart.
std::string EffectiveQuery(std::string& path);
// ? * | < > / \ : and '"' become '_'; the caller's text receives the result too.
std::string SanitiseQuery(std::string& query);
// Separators collapsed to single '\\'; the caller's text receives the result too.
std::string NormalisePath(std::string& path);
// Creates every directory along the path; failures are ignored. made (when given)
// receives each level this call created, outermost first.
void MakeDirectories(std::string_view directory, std::vector<std::string>* made = nullptr);
// Removes the folders of made that are still empty, innermost first: a write that
// failed leaves no folders made for it.
void RemoveMadeDirectories(const std::vector<std::string>& made);
// A normalised full path over limits.limit bytes becomes its first limits.keep bytes
// followed by the 32 hex digits of its MD5.
std::string ShortenLongPath(std::string_view full_path, const PathLimits& limits = {});
// After a shortening: replaces the request path with the relative path in the stored
// page that the referrer names. Runs under the store lock.
void FixReferrerLinks(const StoreContext& ctx, std::string_view request_path, std::string relative_path,
                      std::string_view referrer);
// Lower-cased host of an address ("http://" and "https://" both skipped).
std::string HostOfUrl(std::string_view address, bool drop_port);
// Removes doubled slashes after the scheme.
std::string NormaliseUrl(std::string_view address);
// Directory part of an absolute address relative to the site folder; other hosts first.
std::string SiteRelativeDirectory(std::string_view address, std::string_view site_host);

// Neutralises what could leave the site folder in the part of a store path below the
// site folder: ".." segments become "_..", NUL bytes become '_'. Ordinary paths pass
// through unchanged.
std::string ConfineRelative(std::string_view relative);

// The composition every writer and reader uses. other_host is empty for the site's own
// host. The request path is rewritten as DirectoryPart/FileNamePart leave it.
// Directory: site folder, '\\', [other host, '\\'], DirectoryPart; ':' from the 3rd
// byte on -> '_'; confined; normalised.
std::string StoreDirectoryPath(const StoreContext& ctx, std::string_view other_host, std::string& request_path);
// Full path: the directory path, '/', FileNamePart, normalised. Not shortened and not
// fitted: over the limit it goes through ShortenLongPath(ctx, ...), and every fs call
// takes it through ConfinedStorePath.
std::string StoreFullPath(const StoreContext& ctx, std::string_view other_host, std::string& request_path);

// Every segment fitted to what a Linux file name holds (255 bytes once converted to
// UTF-8): a longer segment keeps a prefix and ends in the 32 hex digits of its MD5.
// Ordinary segments pass unchanged. ConfinedStorePath applies it to every store path
// right before the disk is touched, so readers and writers agree on the name.
std::string FitSegments(std::string_view relative);
// ShortenLongPath against ctx.limits for a path composed by StoreFullPath, with the
// result kept below the site folder (a site folder longer than the kept prefix gives
// the folder and the digest) and its segments fitted. Readers and writers both use it,
// so they agree on the name. Unchanged when the path is not over the limit.
std::string ShortenLongPath(const StoreContext& ctx, std::string_view full_path);
// The normalised site folder ("\"-separated, no trailing separator added).
std::string NormalisedSiteFolder(const StoreContext& ctx);
// The path as the store may touch it (use it for every fs call on a store path):
// normalised, below the site folder, with ".." segments and NUL bytes neutralised and
// its segments fitted. nullopt, with a line on stderr, when the path does not lie below
// the site folder or a symbolic link inside the site folder stands on it.
std::optional<std::string> ConfinedStorePath(const StoreContext& ctx, std::string_view path);
// Opens the stored file at path for reading, with the checks of ConfinedStorePath; its
// last segment is opened without following a link rather than looked at beforehand, so
// a file in the site folder itself costs one lookup. The path on disk when file is open;
// nullopt when the path is refused (reported as ConfinedStorePath reports it) or is no
// regular file that can be read.
std::optional<std::string> OpenConfinedStored(const StoreContext& ctx, std::string_view path, fs::FileReader& file);
// ctx.store_lock, or the one process-wide lock when it is null.
std::mutex& StoreLockOf(const StoreContext& ctx);

}  // namespace sg
