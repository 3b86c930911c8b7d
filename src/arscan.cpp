// arscan.cpp: the archive format itself. Only member headers and long-name tables are read;
// member data is skipped by seeking, so finding a member costs one read per header before it.
#include "arscan.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

#include "make.h"

// The text every archive of this format starts with.
static constexpr char armag[] = "!<arch>\n";
static constexpr size_t sarmag = sizeof armag - 1;
// The text that ends every member header.
static constexpr char arfmag[] = "`\n";

// One member header as it lies in the file: ASCII fields, left-aligned, padded with
// spaces, never terminated.
struct ar_hdr {
  char ar_name[16];  // the name, maybe ending in `/'; or a reference to a long name
  char ar_date[12];  // seconds since the epoch, decimal
  char ar_uid[6];    // decimal
  char ar_gid[6];    // decimal
  char ar_mode[8];   // octal
  char ar_size[10];  // bytes of data after the header, decimal
  char ar_fmag[2];   // "`\n"
};
static_assert(sizeof(ar_hdr) == 60, "a member header is 60 bytes, without padding");

// A name taken from the header field may have been cut to this many characters.
static constexpr size_t max_short_name = sizeof(ar_hdr::ar_name) - 1;

// The descriptor of an open archive. It is closed at scope exit with errno as it was, so a
// failure on its way back to the caller keeps its own error number.
struct archive_fd {
  int fd;
  ~archive_fd() {
    if (fd < 0)
      return;
    const int saved = errno;
    close(fd);  // nothing written is at stake here: see `ar_member_touch' for that case
    errno = saved;
  }
};

// Reads up to N bytes at the current position, fewer only at the end of the file. The
// number read, or -1 on failure.
static ssize_t read_up_to(int fd, void *buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r = read(fd, static_cast<char *>(buf) + got, n - got);
    if (r < 0) {
      if (errno == EINTR)
        continue;
      return -1;
    }
    if (r == 0)
      break;
    got += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

// Reads exactly N bytes at the current position. A file that ends too soon fails with EIO.
static bool read_exactly(int fd, void *buf, size_t n) {
  const ssize_t r = read_up_to(fd, buf, n);
  if (r >= 0 && static_cast<size_t>(r) != n)
    errno = EIO;
  return r >= 0 && static_cast<size_t>(r) == n;
}

// Writes all N bytes at the current position.
static bool write_all(int fd, const void *buf, size_t n) {
  size_t done = 0;
  while (done < n) {
    const ssize_t w = write(fd, static_cast<const char *>(buf) + done, n - done);
    if (w < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    done += static_cast<size_t>(w);
  }
  return true;
}

// The number in BASE (8 or 10) at the start of the LEN bytes of FIELD. It ends at the first
// character that is not a digit, so a field of spaces reads as 0. The fields are short enough
// that no value overflows.
static long field_number(const char *field, size_t len, int base) {
  long value = 0;
  for (size_t i = 0; i < len && field[i] >= '0' && field[i] < '0' + base; ++i)
    value = value * base + (field[i] - '0');
  return value;
}

long ar_scan(const char *archive, ar_member_func function, void *arg) {
  archive_fd a{open(archive, O_RDONLY)};
  if (a.fd < 0)
    return -1;

  char magic[sarmag];
  if (read_up_to(a.fd, magic, sarmag) != static_cast<ssize_t>(sarmag) ||
      memcmp(magic, armag, sarmag) != 0)
    return -2;

  // The long-name table once its member has been read, every entry terminated, with one more
  // terminator at the end so that no reference runs past it.
  std::vector<char> namemap;
  bool have_namemap = false;
  // A name stored in front of the member's data ("#1/LEN").
  std::string longname;
  off_t archive_size = -1;  // learnt when a table is about to be read, to bound it

  long hdrpos = static_cast<long>(sarmag);
  for (;;) {
    if (lseek(a.fd, hdrpos, SEEK_SET) < 0)
      return -2;
    ar_hdr hdr;
    const ssize_t n = read_up_to(a.fd, &hdr, sizeof hdr);
    if (n == 0)
      break;
    if (n != static_cast<ssize_t>(sizeof hdr) || memcmp(hdr.ar_fmag, arfmag, 2) != 0)
      return -2;

    char name[sizeof hdr.ar_name + 1];
    size_t len = sizeof hdr.ar_name;
    memcpy(name, hdr.ar_name, len);
    while (len > 0 && name[len - 1] == ' ')
      --len;
    name[len] = '\0';
    const bool is_namemap = strcmp(name, "//") == 0 || strcmp(name, "ARFILENAMES/") == 0;
    if (len > 0 && name[len - 1] == '/')
      name[--len] = '\0';

    const long datapos = hdrpos + static_cast<long>(sizeof hdr);
    const long size = field_number(hdr.ar_size, sizeof hdr.ar_size, 10);

    const char *member = name;
    bool long_name = false;
    if (!is_namemap && (name[0] == ' ' || name[0] == '/') && have_namemap) {
      const long offset = field_number(name + 1, len - 1, 10);
      // An offset outside the table belongs to a damaged archive.
      if (static_cast<size_t>(offset) >= namemap.size())
        return -2;
      member = namemap.data() + offset;
      long_name = true;
    } else if (strncmp(name, "#1/", 3) == 0) {
      const size_t digits = strspn(name + 3, "0123456789");
      const long namelen = field_number(name + 3, digits, 10);
      // The name is part of the member's data and cannot be longer than it.
      if (digits == 0 || namelen > size)
        return -2;
      longname.resize(static_cast<size_t>(namelen));
      if (!read_exactly(a.fd, longname.data(), longname.size()))
        return -2;
      member = longname.c_str();  // padding NULs after the name end it here
      long_name = true;
    }

    const long date = field_number(hdr.ar_date, sizeof hdr.ar_date, 10);
    const int uid = static_cast<int>(field_number(hdr.ar_uid, sizeof hdr.ar_uid, 10));
    const int gid = static_cast<int>(field_number(hdr.ar_gid, sizeof hdr.ar_gid, 10));
    const int mode = static_cast<int>(field_number(hdr.ar_mode, sizeof hdr.ar_mode, 8));
    const long result =
        function(a.fd, member, !long_name, hdrpos, datapos, size, date, uid, gid, mode, arg);
    if (result != 0)
      return result;

    if (is_namemap) {
      if (archive_size < 0) {
        struct stat st;
        int e;
        do
          e = fstat(a.fd, &st);
        while (e != 0 && errno == EINTR);
        if (e != 0)
          return -2;
        archive_size = st.st_size;
      }
      // A table claiming more than the file holds is damaged; refuse it before allocating.
      if (size > archive_size - datapos)
        return -2;
      namemap.assign(static_cast<size_t>(size) + 1, '\0');
      if (lseek(a.fd, datapos, SEEK_SET) < 0 ||
          !read_exactly(a.fd, namemap.data(), static_cast<size_t>(size)))
        return -2;
      for (size_t i = 0; i < static_cast<size_t>(size); ++i)
        if (namemap[i] == '\n') {
          namemap[i] = '\0';
          if (i > 0 && namemap[i - 1] == '/')
            namemap[i - 1] = '\0';
        }
      have_namemap = true;
    }

    // Member data is padded to an even length.
    hdrpos = datapos + size;
    if (hdrpos & 1)
      ++hdrpos;
  }
  return 0;
}

int ar_name_equal(const char *name, const char *mem, int truncated) {
  const char *slash = strrchr(name, '/');
  if (slash != nullptr)
    name = slash + 1;
  if (truncated)
    return strncmp(name, mem, max_short_name) == 0;
  return strcmp(name, mem) == 0;
}

long ar_member_pos(int, const char *mem, int truncated, long hdrpos, long, long, long, int, int,
                   int, void *arg) {
  return ar_name_equal(static_cast<const char *>(arg), mem, truncated) ? hdrpos : 0;
}

int ar_member_touch(const char *arname, const char *memname) {
  // The scan only reads the name; the callback interface is shared with callers that write.
  const long pos = ar_scan(arname, ar_member_pos, const_cast<char *>(memname));
  if (pos < 0)
    return static_cast<int>(pos);
  if (pos == 0)
    return 1;

  archive_fd a{open(arname, O_RDWR)};
  if (a.fd < 0)
    return -3;

  // Writing the header back unchanged gives the archive a new modification time, which then
  // becomes the member's date.
  ar_hdr hdr;
  if (lseek(a.fd, pos, SEEK_SET) < 0 || !read_exactly(a.fd, &hdr, sizeof hdr) ||
      lseek(a.fd, pos, SEEK_SET) < 0 || !write_all(a.fd, &hdr, sizeof hdr))
    return -3;

  struct stat st;
  int e;
  do
    e = fstat(a.fd, &st);
  while (e != 0 && errno == EINTR);
  if (e != 0)
    return -3;

  char date[sizeof hdr.ar_date + 1];
  const int len = snprintf(date, sizeof date, "%lld", static_cast<long long>(st.st_mtime));
  if (len < 0 || static_cast<size_t>(len) >= sizeof date) {
    errno = EOVERFLOW;  // a date the field cannot hold
    return -3;
  }
  memset(hdr.ar_date, ' ', sizeof hdr.ar_date);
  memcpy(hdr.ar_date, date, static_cast<size_t>(len));
  if (lseek(a.fd, pos, SEEK_SET) < 0 || !write_all(a.fd, &hdr, sizeof hdr))
    return -3;

  // The date has been written: a failing close may mean it never reached the file.
  const int fd = a.fd;
  a.fd = -1;
  if (close(fd) != 0)
    return -3;
  return 0;
}
