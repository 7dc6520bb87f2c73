/*
 * Gathers in the parent all that a child needs to give itself another /etc, then carries it out in
 * the child with system calls alone. Planning walks the machine's /etc, swaps in the test's
 * replacements and composes the id maps as finished strings. Applying enters the namespaces, binds
 * the real /etc aside, covers it with a tmpfs, fills that from the planned entries and finally
 * seals it. The order matters: once the tmpfs is mounted, the machine's entries can be reached
 * only through the copy bound aside.
 */
#include "testbed/private_mounts.h"

#include <fcntl.h>
#include <filesystem>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <sstream>
#include <string_view>

#include "testbed/files.h"

namespace testbed::detail {

namespace {

constexpr const char* kEtc = "/etc";
constexpr const char* kNsswitch = "/etc/nsswitch.conf";

bool write_proc_file(const char* path, const std::string& text) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  // The text goes out in a single write because the kernel accepts an id map only once; a short
  // write therefore counts as failure.
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return written;
}

// A bind mount inherits nosuid, nodev and the like from its source; an unprivileged remount must
// keep them, so they are read back from the mount before it is made read-only.
bool make_read_only(const char* target) {
  struct statfs info {};
  if (statfs(target, &info) != 0) {
    return false;
  }
  // MS_REMOUNT with MS_BIND changes the flags of this one mount point and leaves the filesystem
  // behind it as writable as before.
  unsigned long flags = MS_REMOUNT | MS_BIND | MS_RDONLY;
  const auto kept = static_cast<unsigned long>(info.f_flags);
  const std::pair<unsigned long, unsigned long> carried[] = {
      {ST_NOSUID, MS_NOSUID},       {ST_NODEV, MS_NODEV},         {ST_NOEXEC, MS_NOEXEC},
      {ST_NOATIME, MS_NOATIME},     {ST_NODIRATIME, MS_NODIRATIME}, {ST_RELATIME, MS_RELATIME}};
  for (const auto& [statfs_flag, mount_flag] : carried) {
    if ((kept & statfs_flag) != 0) {
      flags |= mount_flag;
    }
  }
  return mount(nullptr, target, nullptr, flags, nullptr) == 0;
}

// Takes two mount calls because the kernel ignores MS_RDONLY while a bind mount is being created.
// `recursive` brings along what is mounted below the source; in a user namespace the kernel
// refuses to bind such a directory without it.
bool bind_read_only(const char* source, const char* target, bool recursive) {
  const unsigned long flags = MS_BIND | (recursive ? static_cast<unsigned long>(MS_REC) : 0UL);
  return mount(source, target, nullptr, flags, nullptr) == 0 && make_read_only(target);
}

// A file can only be bound over an existing file, so this makes the mount point. O_EXCL turns a
// name that is already there into an error.
bool make_empty_file(const char* path) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    return false;
  }
  close(fd);
  return true;
}

// Tools that update /etc (passwd, group, the loader's cache) replace files through temporary ones:
// a machine's entry can be gone between planning and binding, and is then left out. Called right
// after the failed bind, while errno still tells why.
bool vanished_from_machine(const MountPlan::EtcEntry& entry) { return entry.from_machine && errno == ENOENT; }

// /etc/<name> -> the test's file or directory shown in its place; an empty source leaves the name
// out of the private /etc.
using EtcReplacements = std::map<std::string, std::string>;

// A hosts file with localhost alone, and the machine's name-service choices except that host names
// are looked up in that file only.
EtcReplacements name_service_files(const std::string& scratch) {
  const std::string hosts = scratch + "/hosts";
  const std::string nsswitch = scratch + "/nsswitch.conf";
  write_file(hosts, "127.0.0.1 localhost\n");
  std::string choices;
  if (std::filesystem::exists(kNsswitch)) {
    std::istringstream lines(read_file(kNsswitch));
    for (std::string line; std::getline(lines, line);) {
      const auto first = line.find_first_not_of(" \t");
      // Leading blanks are skipped before the comparison, so an indented hosts line is dropped as
      // well, while comments and all other databases are kept.
      if (first == std::string::npos || !std::string_view(line).substr(first).starts_with("hosts:")) {
        choices += line + "\n";
      }
    }
  }
  // If the machine has no nsswitch.conf, `choices` is empty and this line is the whole file.
  write_file(nsswitch, choices + "hosts: files\n");
  return {{"hosts", hosts}, {"nsswitch.conf", nsswitch}};
}

// Sources point below `original_etc`, not at /etc, because they are used after /etc has been
// covered: "passwd" gets the target /etc/passwd and the source <scratch>/original-etc/passwd.
// Names in `replacements` are skipped in the walk and added afterwards, so no target appears
// twice.
MountPlan plan_etc(const std::string& scratch, const EtcReplacements& replacements) {
  namespace fs = std::filesystem;
  MountPlan plan;
  plan.privileged = geteuid() == 0;
  plan.original_etc = (fs::path(scratch) / "original-etc").string();
  fs::create_directory(plan.original_etc);
  for (const fs::directory_entry& entry : fs::directory_iterator(kEtc)) {
    const std::string name = entry.path().filename().string();
    if (replacements.contains(name)) {
      continue;
    }
    MountPlan::EtcEntry planned{MountPlan::EtcEntry::Kind::File, std::string(kEtc) + "/" + name,
                                plan.original_etc + "/" + name, {}};
    // Tested first because is_directory follows links: a link to a directory would otherwise be
    // planned as a directory. The link's text is copied as it stands, so a relative link resolves
    // inside the private /etc.
    if (entry.is_symlink()) {
      planned.kind = MountPlan::EtcEntry::Kind::Symlink;
      planned.link_target = fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      planned.kind = MountPlan::EtcEntry::Kind::Directory;
    }
    plan.etc_entries.push_back(std::move(planned));
  }
  for (const auto& [name, source] : replacements) {
    if (!source.empty()) {
      // The final false clears `from_machine`, so a replacement that is missing at bind time is an
      // error and not quietly left out.
      plan.etc_entries.push_back({fs::is_directory(source) ? MountPlan::EtcEntry::Kind::Directory
                                                           : MountPlan::EtcEntry::Kind::File,
                                  std::string(kEtc) + "/" + name, source, {}, false});
    }
  }
  return plan;
}

}  // namespace

MountPlan plan_private_mounts(const std::string& scratch, const std::string& etc_ldap,
                              const std::optional<std::string>& etc_openldap, const std::string& home) {
  namespace fs = std::filesystem;
  EtcReplacements replacements = name_service_files(scratch);
  replacements.emplace("ldap", etc_ldap);
  // The empty source hides an /etc/openldap that the machine may have.
  replacements.emplace("openldap", etc_openldap.value_or(""));
  MountPlan plan = plan_etc(scratch, replacements);
  // Maps a single id: for effective user 1000 the line is "0 1000 1", so root inside is user 1000
  // outside.
  plan.uid_map = "0 " + std::to_string(geteuid()) + " 1";
  plan.gid_map = "0 " + std::to_string(getegid()) + " 1";
  plan.home = home;
  // Inside the namespace the program is root (really, or mapped in the user namespace), so its
  // password-database home is root's.
  if (const passwd* root = getpwuid(0); root != nullptr && root->pw_dir != nullptr &&
                                        root->pw_dir[0] != '\0' && fs::is_directory(root->pw_dir)) {
    // Left empty when root has no existing home directory, as there would be nothing to mount
    // over.
    plan.passwd_home = root->pw_dir;
  }
  return plan;
}

MountPlan plan_private_name_service(const std::string& scratch) {
  MountPlan plan = plan_etc(scratch, name_service_files(scratch));
  // Maps the id to itself, as in "1000 1000 1", so the process keeps its user id.
  plan.uid_map = std::to_string(geteuid()) + " " + std::to_string(geteuid()) + " 1";
  plan.gid_map = std::to_string(getegid()) + " " + std::to_string(getegid()) + " 1";
  return plan;
}

// Nothing is undone on failure, so a child that gets a step name back is half set up and should
// exit. The process must have a single thread, since the kernel refuses CLONE_NEWUSER to one with
// several.
const char* apply_private_mounts(const MountPlan& plan) {
  if (plan.privileged) {
    if (unshare(CLONE_NEWNS) != 0) {
      return "unshare(CLONE_NEWNS)";
    }
  } else {
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      return "unshare(CLONE_NEWUSER | CLONE_NEWNS)";
    }
    // The order is fixed: without privileges, gid_map can be written only after setgroups has been
    // denied.
    if (!write_proc_file("/proc/self/setgroups", "deny") ||
        !write_proc_file("/proc/self/uid_map", plan.uid_map) ||
        !write_proc_file("/proc/self/gid_map", plan.gid_map)) {
      return "writing the user namespace's id maps";
    }
  }
  // Without this, the mounts below would propagate back into the machine's namespace.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return "making / private";
  }
  // Has to precede the tmpfs, which hides the real /etc; the sources of the machine's entries lie
  // below this bind.
  if (mount(kEtc, plan.original_etc.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
    return "binding /etc aside";
  }
  if (mount("tmpfs", kEtc, "tmpfs", MS_NOSUID | MS_NODEV, "mode=755") != 0) {
    return "mounting a tmpfs on /etc";
  }
  for (const MountPlan::EtcEntry& entry : plan.etc_entries) {
    switch (entry.kind) {
      case MountPlan::EtcEntry::Kind::Symlink:
        if (symlink(entry.link_target.c_str(), entry.target.c_str()) != 0) {
          return "copying a symbolic link of /etc";
        }
        break;
      case MountPlan::EtcEntry::Kind::Directory:
        if (mkdir(entry.target.c_str(), 0755) != 0) {
          return "making a directory of /etc";
        }
        // A vanished entry is forgiven only if its mount point can be removed again, so that no
        // empty directory stands in for it.
        if (!bind_read_only(entry.source.c_str(), entry.target.c_str(), true) &&
            !(vanished_from_machine(entry) && rmdir(entry.target.c_str()) == 0)) {
          return "binding a directory of /etc";
        }
        break;
      case MountPlan::EtcEntry::Kind::File:
        if (!make_empty_file(entry.target.c_str())) {
          return "making a file of /etc";
        }
        if (!bind_read_only(entry.source.c_str(), entry.target.c_str(), false) &&
            !(vanished_from_machine(entry) && unlink(entry.target.c_str()) == 0)) {
          return "binding a file of /etc";
        }
        break;
    }
  }
  // Comes after the loop because no entry could be created any more. nosuid and nodev are repeated
  // since a remount sets the flags anew and would drop those not named.
  if (mount(nullptr, kEtc, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) !=
      0) {
    return "making /etc read-only";
  }
  // Plans from `plan_private_name_service` leave `passwd_home` empty and skip this step.
  if (!plan.passwd_home.empty() &&
      !bind_read_only(plan.home.c_str(), plan.passwd_home.c_str(), false)) {
    return "binding the home directory";
  }
  return nullptr;
}

}  // namespace testbed::detail
