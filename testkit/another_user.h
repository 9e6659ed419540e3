// Another local user, as the program's saves see it, for the tests of links
// another user planted in a shared folder: while an ActingAsAnotherUser
// lives, the saves follow and check links as if the process ran as a user
// who owns neither the test's files nor its links (a test cannot become
// another user, and a link made by the test is its own).
#pragma once

#include "core/safe_save.h"

#include <sys/types.h>
#include <unistd.h>

namespace testkit {

// A user id that is not the process's own.
inline uid_t AnotherUser()
{
    return ::geteuid() == 0 ? 65534 : 0;
}

// A test run as root can give its files to other users for real (chown)
// and act as one of them by naming them.
class ActingAsAnotherUser {
public:
    explicit ActingAsAnotherUser(uid_t user = AnotherUser()) { SafeSave::ActAsUser(user); }
    ~ActingAsAnotherUser() { SafeSave::ActAsUser(static_cast<uid_t>(-1)); }
    ActingAsAnotherUser(const ActingAsAnotherUser&) = delete;
    ActingAsAnotherUser& operator=(const ActingAsAnotherUser&) = delete;
};

}  // namespace testkit
