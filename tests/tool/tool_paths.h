// tool_paths.h - the fixed paths that the tool uses, as the tests and the
// benchmark expect them, stated apart from the tool's own source.
#ifndef TESTS_TOOL_TOOL_PATHS_H
#define TESTS_TOOL_TOOL_PATHS_H

namespace tool_test {

constexpr const char kLockDir[] = "/run/lock/Lintavo";
constexpr const char kLockFile[] = "/run/lock/Lintavo/update_share_folder_alias";
constexpr const char kPackageRoot[] = "/var/packages/Lintavo/target";
constexpr const char kControlScript[] =
    "/var/packages/Lintavo/target/scripts/kolvlintavo_httpd_control.sh";
constexpr const char kAliasDir[] = "/var/packages/Lintavo/target/etc/httpd/conf/extra";
constexpr const char kAliasFile[] =
    "/var/packages/Lintavo/target/etc/httpd/conf/extra/httpd-share-folder-alias.conf-webdav";
constexpr const char kTempAliasFile[] =
    "/var/packages/Lintavo/target/etc/httpd/conf/extra/httpd-share-folder-alias.conf-webdav_tmp";
constexpr const char kRegistry[] = "/etc/kolv/shares";

}  // namespace tool_test

#endif  // TESTS_TOOL_TOOL_PATHS_H
