// A private view of /etc and of the home directory for one program run, so that a test decides what
// the program finds in /etc/ldap, /etc/openldap and the home directory without touching the files of
// the machine. The program runs in a mount namespace of its own (in a user namespace too when the test
// runs unprivileged) where /etc is a tmpfs holding read-only bind mounts of the machine's entries,
// except that ldap and openldap come from directories the test prepared.
//
// Tests send nothing beyond loopback, and no name they use may reach the machine's resolver, which
// would ask a name server. So every private /etc also has a hosts file that knows only localhost and
// an nsswitch.conf that looks up host names in that file alone: an unknown name fails without a
// packet. Code that resolves names in the test process itself runs in such a view too, through
// `with_private_name_service` (testbed/private_name_service.h).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace testbed::detail {

struct MountPlan {
  struct EtcEntry {
    enum class Kind { Directory, File, Symlink };
    Kind kind;
    std::string target;       // /etc/<name>
    std::string source;       // where the machine's entry stays reachable, or the test's
    std::string link_target;  // for symlinks only
    bool from_machine = true;
  };

  bool privileged = false;  // true: only a mount namespace; false: a user namespace as well
  std::string uid_map;      // for the user namespace: "<inside> <uid> 1"
  std::string gid_map;
  std::string original_etc;  // an empty directory where the machine's /etc is bound first
  std::vector<EtcEntry> etc_entries;  // everything the private /etc holds
  std::string home;         // shown over `passwd_home`
  std::string passwd_home;  // root's home in the password database; empty: the home stays as it is
};

// Builds the plan in the parent, where allocating and reading directories is allowed. `scratch` is a
// directory of the run in which the plan may make its mount point and the name-service files. The
// program becomes root in its namespace.
MountPlan plan_private_mounts(const std::string& scratch, const std::string& etc_ldap,
                              const std::optional<std::string>& etc_openldap, const std::string& home);

// Only the private name service: the machine's /etc otherwise, and the same user id inside.
MountPlan plan_private_name_service(const std::string& scratch);

// Carries out the plan in a freshly forked child: only system calls, no allocation. Returns nullptr
// on success, otherwise the name of the step that failed (errno tells why).
const char* apply_private_mounts(const MountPlan& plan);

}  // namespace testbed::detail
