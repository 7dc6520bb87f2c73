/* Runs the benchmarked programs on request, from inside the private /etc and home directory that
 * the bench starts it in, so that a run costs a fork, an exec and a wait and nothing else, and
 * its peak memory starts from this small process rather than from the large bench.
 *
 * A request on standard input is a run of NUL-terminated strings ended by an empty one: the file
 * for the program's standard output, the file for its standard error, then its argv (the
 * executable's path first). The answer on standard output is one line:
 *   <wait status> <wall seconds> <user seconds> <system seconds> <peak resident KiB>
 * The end of standard input ends the launcher. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { max_strings = 64, max_bytes = 64 * 1024 };

/* Reads one request into `strings`; the count of its strings, 0 at the end of input. */
static int read_request(char *buffer, char **strings) {
  int count = 0;
  size_t used = 0;
  for (;;) {
    const int c = getchar();
    if (c == EOF) {
      if (used == 0) {
        return 0;
      }
      fputs("launcher: request cut short\n", stderr);
      exit(1);
    }
    if (used == max_bytes || count == max_strings) {
      fputs("launcher: request too long\n", stderr);
      exit(1);
    }
    if (c == '\0' && (used == 0 || buffer[used - 1] == '\0')) {
      return count;
    }
    if (used == 0 || buffer[used - 1] == '\0') {
      strings[count++] = &buffer[used];
    }
    buffer[used++] = (char)c;
  }
}

static void place(const char *path, int flags, int target) {
  const int fd = open(path, flags, 0644);
  if (fd < 0 || dup2(fd, target) < 0) {
    perror(path);
    _exit(127);
  }
  close(fd);
}

static double seconds(struct timeval time) { return (double)time.tv_sec + (double)time.tv_usec / 1e6; }

int main(void) {
  static char buffer[max_bytes];
  char *strings[max_strings + 1];
  for (int count; (count = read_request(buffer, strings)) != 0;) {
    if (count < 3) {
      fputs("launcher: a request needs two files and a program\n", stderr);
      return 1;
    }
    strings[count] = NULL;
    struct timespec start;
    struct timespec end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    const pid_t pid = fork();
    if (pid < 0) {
      perror("fork");
      return 1;
    }
    if (pid == 0) {
      place("/dev/null", O_RDONLY, STDIN_FILENO);
      place(strings[0], O_WRONLY | O_CREAT | O_TRUNC, STDOUT_FILENO);
      place(strings[1], O_WRONLY | O_CREAT | O_TRUNC, STDERR_FILENO);
      execv(strings[2], &strings[2]);
      perror(strings[2]);
      _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (wait4(pid, &status, 0, &usage) < 0) {
      perror("wait4");
      return 1;
    }
    clock_gettime(CLOCK_MONOTONIC, &end);
    const double wall = (double)(end.tv_sec - start.tv_sec) + (double)(end.tv_nsec - start.tv_nsec) / 1e9;
    printf("%d %.9f %.6f %.6f %ld\n", status, wall, seconds(usage.ru_utime), seconds(usage.ru_stime),
           usage.ru_maxrss);
    fflush(stdout);
  }
  return 0;
}
