/*
 * Makes a salted bcrypt hash with apr-util and times how long validating a password against it
 * takes.
 */
#include "credential_check.h"

#include <apr_md5.h>

#include <random>

#include "figures.h"

namespace bench {

std::string CachedHash(const std::string &password)
{
    unsigned char salt[16];
    std::random_device random;
    for (unsigned char &byte : salt) {
        byte = static_cast<unsigned char>(random());
    }
    char hash[61];  // "$2y$05$", 22 of salt, 31 of hash, and the end
    if (apr_bcrypt_encode(password.c_str(), kCachedHashCost, salt, sizeof salt, hash,
                          sizeof hash) != APR_SUCCESS) {
        return "";
    }
    return hash;
}

bool TimeCachedChecks(const std::string &password, const std::string &hash, int count,
                      std::vector<double> &seconds)
{
    for (int i = 0; i < count; ++i) {
        // The clock brackets the validation alone; growing the list falls outside it.
        const double start = Now();
        const apr_status_t status = apr_password_validate(password.c_str(), hash.c_str());
        const double took = Now() - start;
        if (status != APR_SUCCESS) {
            // The seconds of the checks before this one stay in the list, so false can come with
            // figures added.
            return false;
        }
        seconds.push_back(took);
    }
    return true;
}

}  // namespace bench
