// Another local user, as the program's saves see it, for the tests of links
// another user planted in a shared folder: while an ActingAsAnotherUser
// lives, the saves follow and check links as if the process ran as a user
// who owns neither the test's files nor its links (a test cannot become
// another user, and a link made by the test is its own). And a user's
// file permissions, for a test run as root that needs a file it cannot
// read.
#pragma once

#include "core/safe_save.h"

#include <linux/capability.h>
#include <sys/syscall.h>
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

// While it lives, this thread's file permissions are checked as any user's:
// a test run as root drops root's right to read, write and search whatever
// a file's mode says, so a file of mode 0000 cannot be read ("Permission
// denied"). Capabilities are a thread's own: other threads keep theirs.
// A test that does not run as root has no such right to drop.
class WithoutOverridingPermissions {
public:
    WithoutOverridingPermissions()
    {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        if (::syscall(SYS_capget, &header, m_saved) != 0) return;
        __user_cap_data_struct dropped[2] = {m_saved[0], m_saved[1]};
        dropped[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        m_dropped = ::syscall(SYS_capset, &header, dropped) == 0;
    }
    ~WithoutOverridingPermissions()
    {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        if (m_dropped) ::syscall(SYS_capset, &header, m_saved);
    }
    WithoutOverridingPermissions(const WithoutOverridingPermissions&) = delete;
    WithoutOverridingPermissions& operator=(const WithoutOverridingPermissions&) = delete;

private:
    __user_cap_data_struct m_saved[2]{};
    bool m_dropped = false;
};

}  // namespace testkit
