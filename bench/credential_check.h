// credential_check.h - what one check of cached credentials costs the web
// server: the credential cache keeps, for each login PAM has accepted, a
// bcrypt hash of its password (cost 5, 16 random bytes of salt, made by the
// PAM provider), and checks every later request's password against it with
// apr-util's apr_password_validate.  The served benchmark times the same
// call on such a hash, in the same run as the server's GETs.
//
// Life cycle: the driver makes one hash (CachedHash) and times checks against
// it as often as it likes (TimeCachedChecks), adding to a list of its own.
#ifndef BENCH_CREDENTIAL_CHECK_H
#define BENCH_CREDENTIAL_CHECK_H

#include <string>
#include <vector>

namespace bench {

// The cost of the hash the cache keeps (mod_authnz_pam's apr_bcrypt_encode).
constexpr unsigned kCachedHashCost = 5;

// A bcrypt hash of `password` of kCachedHashCost with random salt, as the
// cache keeps it; "" when apr-util cannot make one.
std::string CachedHash(const std::string &password);

// Checks `password` against `hash` `count` times, as the cache does for each
// request, and appends each check's seconds to `seconds`; false when a check
// does not accept the password (nothing appended for it).
bool TimeCachedChecks(const std::string &password, const std::string &hash, int count,
                      std::vector<double> &seconds);

}  // namespace bench

#endif  // BENCH_CREDENTIAL_CHECK_H
