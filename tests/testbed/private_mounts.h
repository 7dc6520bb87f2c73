// A private view of /etc and of the home directory for one program run, so that a test decides what
// the program finds in /etc/ldap, /etc/openldap and the home directory without touching the files of
// the machine. The program runs in a mount namespace of its own (in a user namespace too when the test
// runs unprivileged) where /etc is a tmpfs holding read-only bind mounts of the machine's entries,
// except that ldap and openldap come from directories the test prepared.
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
    std::string source;       // where the machine's entry stays reachable
    std::string link_target;  // for symlinks only
  };

  bool privileged = false;  // true: only a mount namespace; false: a user namespace as well
  std::string uid_map;      // "0 <uid> 1" for the user namespace
  std::string gid_map;
  std::string original_etc;  // an empty directory where the machine's /etc is bound first
  std::vector<EtcEntry> etc_entries;
  std::string etc_ldap;                    // shown as /etc/ldap
  std::optional<std::string> etc_openldap;  // shown as /etc/openldap; absent when not given
  std::string home;                        // shown over `passwd_home`
  std::string passwd_home;                 // root's home in the password database; empty if absent
};

// Builds the plan in the parent, where allocating and reading directories is allowed. `scratch` is a
// directory of the run in which the plan may make its mount point.
MountPlan plan_private_mounts(const std::string& scratch, const std::string& etc_ldap,
                              const std::optional<std::string>& etc_openldap, const std::string& home);

// Carries out the plan in a freshly forked child: only system calls, no allocation. Returns nullptr
// on success, otherwise the name of the step that failed (errno tells why).
const char* apply_private_mounts(const MountPlan& plan);

}  // namespace testbed::detail
