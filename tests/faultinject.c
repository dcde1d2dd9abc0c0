/* A preloaded fault injector for the reliability tests.
 *
 * Makes the Nth file-system call of one kind fail with a chosen errno, or
 * kills the process with SIGKILL right there. Switched on by the
 * environment of the program under test:
 *
 *   FAULT_KIND    open | read | write | rename | remove
 *   FAULT_AT      N, counting calls of that kind from 1
 *   FAULT_ERRNO   ENOSPC | EIO | EACCES (or a number); default EIO
 *   FAULT_ACTION  fail (default) | kill | signal (raise FAULT_SIGNAL, a
 *                 number, and go on with the call if the program lives) |
 *                 stop (SIGSTOP right before the call, which goes on when
 *                 continued: a power cut can be taken meanwhile)
 *   FAULT_REPORT  a file that gets "fired <kind> <N> <path>" when the fault hit
 *                 (the path is "-" where the call has none known), and
 *                 "calls <kind> <count>" at exit (a count of the calls seen)
 *   FAULT_PATH    count only calls on a path that ends with this text: the
 *                 path opened or renamed, or the one a stream was opened on
 *                 (descriptors carry the path they were opened with; calls
 *                 on fdopen'ed streams are then not counted)
 *   FAULT_LOG     a file that gets one line per completed flush and rename,
 *                 in the order they happened, paths made absolute and
 *                 fields separated by tabs:
 *                   sync <file>        fsync or fdatasync of a file
 *                   dirsync <dir>      fsync or fdatasync of a directory
 *                   rename <from> <to> rename, renameat, renameat2
 *                   mkdir <dir>        mkdir, mkdirat
 *                 The log works with or without a fault armed.
 *   FAULT_NO_OPENAT2  when set, openat2 fails with ENOSYS, as on kernels
 *                 before 5.6, so that the program's own fallback runs
 *
 * Kinds:
 *   open    fopen, freopen, open, openat, creat, mkstemp, mkostemp, mkdir,
 *           mkdirat, opendir, syscall(SYS_openat2)
 *   read    fread, fgets, getc, fgetc, read, pread
 *   write   fwrite, fputs, fputc, putc, fflush, fclose of a stream opened for
 *           writing, write, pwrite, fsync, fdatasync, copy_file_range, sendfile
 *   rename  rename, renameat, renameat2, syscall(SYS_renameat2)
 *   remove  unlink, unlinkat, rmdir
 *
 * glibc's stdio reaches the kernel through its own internal entry points, so
 * the stdio functions are counted themselves and the plain system calls only
 * when a program calls them directly; nothing is counted twice. Calls on
 * standard input, output and error are never counted, so keys and screen
 * output pass untouched.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sendfile.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

enum kind { K_NONE = -1, K_OPEN, K_READ, K_WRITE, K_RENAME, K_REMOVE, K_COUNT };
static const char *const kind_names[K_COUNT] = {"open", "read", "write", "rename", "remove"};

static int armed_kind = K_NONE;
static long armed_at = 0;
static int armed_errno = EIO;
static int armed_kill = 0;
static int armed_signal = 0;
static const char *report_path = NULL;
static const char *log_path = NULL;
static const char *path_filter = NULL;
static long calls[K_COUNT];
static int configured = 0;
static __thread int inside = 0; /* our own calls to the real functions are not counted */

static void configure(void) {
  if (configured) return;
  configured = 1;
  const char *k = getenv("FAULT_KIND");
  const char *at = getenv("FAULT_AT");
  const char *en = getenv("FAULT_ERRNO");
  const char *act = getenv("FAULT_ACTION");
  report_path = getenv("FAULT_REPORT");
  log_path = getenv("FAULT_LOG");
  path_filter = getenv("FAULT_PATH");
  if (k)
    for (int i = 0; i < K_COUNT; ++i)
      if (strcmp(k, kind_names[i]) == 0) armed_kind = i;
  if (at) armed_at = strtol(at, NULL, 10);
  if (en) {
    if (strcmp(en, "ENOSPC") == 0) armed_errno = ENOSPC;
    else if (strcmp(en, "EIO") == 0) armed_errno = EIO;
    else if (strcmp(en, "EACCES") == 0) armed_errno = EACCES;
    else if (strcmp(en, "EROFS") == 0) armed_errno = EROFS;
    else armed_errno = atoi(en);
  }
  armed_kill = act && strcmp(act, "kill") == 0;
  if (act && strcmp(act, "signal") == 0 && getenv("FAULT_SIGNAL")) armed_signal = atoi(getenv("FAULT_SIGNAL"));
  if (act && strcmp(act, "stop") == 0) armed_signal = SIGSTOP;
}

static void append_line(const char *file, const char *text) {
  inside++;
  int fd = (int)syscall(SYS_openat, AT_FDCWD, file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0) {
    (void)!syscall(SYS_write, fd, text, strlen(text));
    syscall(SYS_close, fd);
  }
  inside--;
}

static void note(const char *text) {
  if (report_path) append_line(report_path, text);
}

/* ---- the log of flushes and renames ---- */

/* The absolute path of what `fd` is open on (AT_FDCWD: the current directory). */
static void fd_where(int fd, char *out, size_t size) {
  char link[64];
  if (fd == AT_FDCWD) snprintf(link, sizeof link, "/proc/self/cwd");
  else snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = (ssize_t)syscall(SYS_readlinkat, AT_FDCWD, link, out, size - 1);
  out[n > 0 ? n : 0] = 0;
}

static void where_at(int dirfd, const char *name, char *out, size_t size) {
  if (name && name[0] == '/') {
    snprintf(out, size, "%s", name);
    return;
  }
  char dir[1024];
  fd_where(dirfd, dir, sizeof dir);
  snprintf(out, size, "%s/%s", dir, name ? name : "");
}

static void log_sync(int fd) {
  configure();
  if (!log_path) return;
  struct stat st;
  char where[1100], line[1200];
  fd_where(fd, where, sizeof where);
  int dir = syscall(SYS_fstat, fd, &st) == 0 && S_ISDIR(st.st_mode);
  snprintf(line, sizeof line, "%s\t%s\n", dir ? "dirsync" : "sync", where);
  append_line(log_path, line);
}

static void log_mkdir(int dirfd, const char *path) {
  configure();
  if (!log_path) return;
  char where[1100], line[1200];
  where_at(dirfd, path, where, sizeof where);
  snprintf(line, sizeof line, "mkdir\t%s\n", where);
  append_line(log_path, line);
}

static void log_rename(int fromfd, const char *from, int tofd, const char *to) {
  configure();
  if (!log_path) return;
  char a[1100], b[1100], line[2300];
  where_at(fromfd, from, a, sizeof a);
  where_at(tofd, to, b, sizeof b);
  snprintf(line, sizeof line, "rename\t%s\t%s\n", a, b);
  append_line(log_path, line);
}

__attribute__((destructor)) static void report_calls(void) {
  configure();
  if (armed_kind == K_NONE) return;
  char line[64];
  snprintf(line, sizeof line, "calls %s %ld\n", kind_names[armed_kind], calls[armed_kind]);
  note(line);
}

static int path_matches(const char *path) {
  if (!path_filter) return 1;
  if (!path) return 0;
  size_t n = strlen(path), m = strlen(path_filter);
  return n >= m && strcmp(path + n - m, path_filter) == 0;
}

/* Counts one call of kind k on `path` (NULL where there is none); true when
 * this is the one that fails. */
static int hit_path(int k, const char *path) {
  if (inside) return 0;
  configure();
  if (!path_matches(path)) return 0;
  long n = ++calls[k];
  if (k != armed_kind || n != armed_at) return 0;
  char line[320];
  snprintf(line, sizeof line, "fired %s %ld %s\n", kind_names[k], n, path ? path : "-");
  note(line);
  if (armed_kill) {
    syscall(SYS_kill, syscall(SYS_getpid), SIGKILL);
    for (;;) pause();
  }
  if (armed_signal) {
    syscall(SYS_tgkill, syscall(SYS_getpid), syscall(SYS_gettid), armed_signal);
    return 0;
  }
  errno = armed_errno;
  return 1;
}


static int std_stream(FILE *f) { return f == stdin || f == stdout || f == stderr; }
static int std_fd(int fd) { return fd >= 0 && fd <= 2; }

/* Open streams: their path, for FAULT_PATH, and whether they write, so that
 * their fclose counts as a write. */
#define MAX_STREAMS 256
static struct {
  FILE *f;
  int writes;
  char path[256];
} streams[MAX_STREAMS];

static int mode_writes(const char *mode) { return mode && (strchr(mode, 'w') || strchr(mode, 'a') || strchr(mode, '+')); }

static void remember_stream(FILE *f, const char *mode, const char *path) {
  if (!f) return;
  for (int i = 0; i < MAX_STREAMS; ++i)
    if (!streams[i].f) {
      streams[i].f = f;
      streams[i].writes = mode_writes(mode);
      snprintf(streams[i].path, sizeof streams[i].path, "%s", path ? path : "");
      return;
    }
}

static int find_stream(FILE *f) {
  for (int i = 0; i < MAX_STREAMS; ++i)
    if (streams[i].f == f) return i;
  return -1;
}

static const char *stream_path(FILE *f) {
  int i = find_stream(f);
  return i >= 0 && streams[i].path[0] ? streams[i].path : NULL;
}

/* Forgets the stream; true when it was one that writes. */
static int forget_stream(FILE *f) {
  int i = find_stream(f);
  if (i < 0) return 0;
  streams[i].f = NULL;
  return streams[i].writes;
}

static void set_stream_error(FILE *f) { f->_flags |= _IO_ERR_SEEN; }

#define REAL(name) \
  static __typeof__(name) *real_##name; \
  if (!real_##name) real_##name = (__typeof__(name) *)dlsym(RTLD_NEXT, #name)

/* ---- open ---- */

FILE *fopen(const char *path, const char *mode) {
  REAL(fopen);
  if (hit_path(K_OPEN, path)) return NULL;
  inside++;
  FILE *f = real_fopen(path, mode);
  inside--;
  remember_stream(f, mode, path);
  return f;
}

FILE *fopen64(const char *path, const char *mode) {
  REAL(fopen64);
  if (hit_path(K_OPEN, path)) return NULL;
  inside++;
  FILE *f = real_fopen64(path, mode);
  inside--;
  remember_stream(f, mode, path);
  return f;
}

FILE *fdopen(int fd, const char *mode) {
  REAL(fdopen);
  FILE *f = real_fdopen(fd, mode);
  if (!std_fd(fd)) remember_stream(f, mode, NULL);
  return f;
}

FILE *freopen(const char *path, const char *mode, FILE *f) {
  REAL(freopen);
  if (!std_stream(f) && hit_path(K_OPEN, path)) return NULL;
  forget_stream(f);
  inside++;
  FILE *r = real_freopen(path, mode, f);
  inside--;
  if (!std_stream(r)) remember_stream(r, mode, path);
  return r;
}

static int open_fault(const char *path) { return hit_path(K_OPEN, path); }

/* Open descriptors: the path each was opened with, for FAULT_PATH. */
#define MAX_FDS 1024
static char fd_paths[MAX_FDS][256];

static int remember_fd(int fd, const char *path) {
  if (fd >= 0 && fd < MAX_FDS) snprintf(fd_paths[fd], sizeof fd_paths[fd], "%s", path ? path : "");
  return fd;
}

static const char *fd_path(int fd) { return fd >= 0 && fd < MAX_FDS && fd_paths[fd][0] ? fd_paths[fd] : NULL; }

int close(int fd) {
  REAL(close);
  if (fd >= 0 && fd < MAX_FDS) fd_paths[fd][0] = 0;
  return real_close(fd);
}

DIR *opendir(const char *path) {
  REAL(opendir);
  if (open_fault(path)) return NULL;
  inside++;
  DIR *d = real_opendir(path);
  inside--;
  return d;
}

/* The mode argument the open calls take only when they may create a file. */
#define CREATION_MODE(flags, mode)          \
  do {                                      \
    if ((flags) & (O_CREAT | O_TMPFILE)) {  \
      va_list ap;                           \
      va_start(ap, flags);                  \
      (mode) = (mode_t)va_arg(ap, int);     \
      va_end(ap);                           \
    }                                       \
  } while (0)

int open(const char *path, int flags, ...) {
  REAL(open);
  mode_t mode = 0;
  CREATION_MODE(flags, mode);
  if (open_fault(path)) return -1;
  return remember_fd(real_open(path, flags, mode), path);
}

int open64(const char *path, int flags, ...) {
  REAL(open64);
  mode_t mode = 0;
  CREATION_MODE(flags, mode);
  if (open_fault(path)) return -1;
  return remember_fd(real_open64(path, flags, mode), path);
}

int openat(int dirfd, const char *path, int flags, ...) {
  REAL(openat);
  mode_t mode = 0;
  CREATION_MODE(flags, mode);
  if (open_fault(path)) return -1;
  return remember_fd(real_openat(dirfd, path, flags, mode), path);
}

int openat64(int dirfd, const char *path, int flags, ...) {
  REAL(openat64);
  mode_t mode = 0;
  CREATION_MODE(flags, mode);
  if (open_fault(path)) return -1;
  return remember_fd(real_openat64(dirfd, path, flags, mode), path);
}

int creat(const char *path, mode_t mode) {
  REAL(creat);
  if (open_fault(path)) return -1;
  return remember_fd(real_creat(path, mode), path);
}

int mkstemp(char *tmpl) {
  REAL(mkstemp);
  if (open_fault(tmpl)) return -1;
  inside++;
  int fd = real_mkstemp(tmpl);
  inside--;
  return remember_fd(fd, tmpl);
}

int mkstemp64(char *tmpl) {
  REAL(mkstemp64);
  if (open_fault(tmpl)) return -1;
  inside++;
  int fd = real_mkstemp64(tmpl);
  inside--;
  return remember_fd(fd, tmpl);
}

int mkostemp(char *tmpl, int flags) {
  REAL(mkostemp);
  if (open_fault(tmpl)) return -1;
  inside++;
  int fd = real_mkostemp(tmpl, flags);
  inside--;
  return remember_fd(fd, tmpl);
}

int mkdir(const char *path, mode_t mode) {
  REAL(mkdir);
  if (open_fault(path)) return -1;
  int r = real_mkdir(path, mode);
  if (r == 0 && !inside) log_mkdir(AT_FDCWD, path);
  return r;
}

int mkdirat(int dirfd, const char *path, mode_t mode) {
  REAL(mkdirat);
  if (open_fault(path)) return -1;
  int r = real_mkdirat(dirfd, path, mode);
  if (r == 0 && !inside) log_mkdir(dirfd, path);
  return r;
}

/* A stdio call on stream f: fails at the chosen point with the stream's
 * error flag set, as a real I/O error would leave it, or passes through. */
#define STREAM_CALL(kind, fail_value, real_call)          \
  do {                                                     \
    if (!std_stream(f) && hit_path(kind, stream_path(f))) { \
      set_stream_error(f);                                 \
      return fail_value;                                   \
    }                                                      \
    inside++;                                              \
    __typeof__(real_call) result_ = real_call;             \
    inside--;                                              \
    return result_;                                        \
  } while (0)

/* ---- read ---- */

size_t fread(void *buf, size_t size, size_t n, FILE *f) {
  REAL(fread);
  STREAM_CALL(K_READ, 0, real_fread(buf, size, n, f));
}

char *fgets(char *s, int n, FILE *f) {
  REAL(fgets);
  STREAM_CALL(K_READ, NULL, real_fgets(s, n, f));
}

int fgetc(FILE *f) {
  REAL(fgetc);
  STREAM_CALL(K_READ, EOF, real_fgetc(f));
}

int getc(FILE *f) {
  REAL(getc);
  STREAM_CALL(K_READ, EOF, real_getc(f));
}

ssize_t read(int fd, void *buf, size_t n) {
  REAL(read);
  if (!std_fd(fd) && hit_path(K_READ, fd_path(fd))) return -1;
  return real_read(fd, buf, n);
}

ssize_t pread(int fd, void *buf, size_t n, off_t at) {
  REAL(pread);
  if (!std_fd(fd) && hit_path(K_READ, fd_path(fd))) return -1;
  return real_pread(fd, buf, n, at);
}

/* ---- write ---- */

size_t fwrite(const void *buf, size_t size, size_t n, FILE *f) {
  REAL(fwrite);
  STREAM_CALL(K_WRITE, 0, real_fwrite(buf, size, n, f));
}

int fputs(const char *s, FILE *f) {
  REAL(fputs);
  STREAM_CALL(K_WRITE, EOF, real_fputs(s, f));
}

int fputc(int c, FILE *f) {
  REAL(fputc);
  STREAM_CALL(K_WRITE, EOF, real_fputc(c, f));
}

int putc(int c, FILE *f) {
  REAL(putc);
  STREAM_CALL(K_WRITE, EOF, real_putc(c, f));
}

int fflush(FILE *f) {
  REAL(fflush);
  if (f && !std_stream(f) && hit_path(K_WRITE, stream_path(f))) {
    set_stream_error(f);
    return EOF;
  }
  inside++;
  int r = real_fflush(f);
  inside--;
  return r;
}

/* A failing fclose still releases the stream, as the real one does; what was
 * buffered is dropped rather than written, as a full disk would. */
int fclose(FILE *f) {
  REAL(fclose);
  const char *path = stream_path(f);
  char kept[256];
  snprintf(kept, sizeof kept, "%s", path ? path : "");
  int writes = forget_stream(f);
  if (writes && hit_path(K_WRITE, kept[0] ? kept : NULL)) {
    int fd = fileno(f);
    int saved = errno;
    inside++;
    /* Drop the buffer: point the stream at /dev/null before closing. */
    int null = (int)syscall(SYS_openat, AT_FDCWD, "/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
      dup2(null, fd);
      syscall(SYS_close, null);
    }
    real_fclose(f);
    inside--;
    errno = saved;
    return EOF;
  }
  inside++;
  int r = real_fclose(f);
  inside--;
  return r;
}

ssize_t write(int fd, const void *buf, size_t n) {
  REAL(write);
  if (!std_fd(fd) && hit_path(K_WRITE, fd_path(fd))) return -1;
  return real_write(fd, buf, n);
}

ssize_t pwrite(int fd, const void *buf, size_t n, off_t at) {
  REAL(pwrite);
  if (!std_fd(fd) && hit_path(K_WRITE, fd_path(fd))) return -1;
  return real_pwrite(fd, buf, n, at);
}

int fsync(int fd) {
  REAL(fsync);
  if (!std_fd(fd) && hit_path(K_WRITE, fd_path(fd))) return -1;
  int r = real_fsync(fd);
  if (r == 0 && !inside) log_sync(fd);
  return r;
}

int fdatasync(int fd) {
  REAL(fdatasync);
  if (!std_fd(fd) && hit_path(K_WRITE, fd_path(fd))) return -1;
  int r = real_fdatasync(fd);
  if (r == 0 && !inside) log_sync(fd);
  return r;
}

/* The kernel's file-to-file copies write, and that is where a full disk shows. */
ssize_t copy_file_range(int in, off_t *in_at, int out, off_t *out_at, size_t n, unsigned flags) {
  REAL(copy_file_range);
  if (hit_path(K_WRITE, fd_path(out))) return -1;
  return real_copy_file_range(in, in_at, out, out_at, n, flags);
}

ssize_t sendfile(int out, int in, off_t *at, size_t n) {
  REAL(sendfile);
  if (!std_fd(out) && hit_path(K_WRITE, fd_path(out))) return -1;
  return real_sendfile(out, in, at, n);
}

/* ---- rename ---- */

int rename(const char *from, const char *to) {
  REAL(rename);
  if (hit_path(K_RENAME, from)) return -1;
  int r = real_rename(from, to);
  if (r == 0 && !inside) log_rename(AT_FDCWD, from, AT_FDCWD, to);
  return r;
}

int renameat(int fromfd, const char *from, int tofd, const char *to) {
  REAL(renameat);
  if (hit_path(K_RENAME, from)) return -1;
  int r = real_renameat(fromfd, from, tofd, to);
  if (r == 0 && !inside) log_rename(fromfd, from, tofd, to);
  return r;
}

int renameat2(int fromfd, const char *from, int tofd, const char *to, unsigned flags) {
  REAL(renameat2);
  if (hit_path(K_RENAME, from)) return -1;
  int r = real_renameat2(fromfd, from, tofd, to, flags);
  if (r == 0 && !inside) log_rename(fromfd, from, tofd, to);
  return r;
}

/* ---- remove ---- */

int unlink(const char *path) {
  REAL(unlink);
  if (hit_path(K_REMOVE, path)) return -1;
  return real_unlink(path);
}

int unlinkat(int dirfd, const char *path, int flags) {
  REAL(unlinkat);
  if (hit_path(K_REMOVE, path)) return -1;
  return real_unlinkat(dirfd, path, flags);
}

int rmdir(const char *path) {
  REAL(rmdir);
  if (hit_path(K_REMOVE, path)) return -1;
  return real_rmdir(path);
}

/* Only openat2 and renameat2 are looked at; every other system call passes through. */
long syscall(long number, ...) {
  REAL(syscall);
  va_list ap;
  va_start(ap, number);
  long a[6];
  for (int i = 0; i < 6; ++i) a[i] = va_arg(ap, long);
  va_end(ap);
#ifdef SYS_openat2
  if (number == SYS_openat2) {
    if (getenv("FAULT_NO_OPENAT2")) {
      errno = ENOSYS;
      return -1;
    }
    if (open_fault((const char *)a[1])) return -1;
    long fd = real_syscall(number, a[0], a[1], a[2], a[3], a[4], a[5]);
    remember_fd((int)fd, (const char *)a[1]);
    return fd;
  }
#endif
#ifdef SYS_renameat2
  if (number == SYS_renameat2) {
    if (hit_path(K_RENAME, (const char *)a[1])) return -1;
    long r = real_syscall(number, a[0], a[1], a[2], a[3], a[4], a[5]);
    if (r == 0 && !inside) log_rename((int)a[0], (const char *)a[1], (int)a[2], (const char *)a[3]);
    return r;
  }
#endif
  return real_syscall(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}
