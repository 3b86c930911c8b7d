// arscan.h: reading archive files of the common "!<arch>\n" format. The member headers are
// walked one by one, handing each member to a function of the caller; a member's date can
// be rewritten in place.
#pragma once

// What `ar_scan' calls for each member: the open descriptor, the member's name, TRUNCATED 1
// when the name came from the 16-byte header field (so it may have been cut), the positions
// of the header and of the data, the size of the data, the date, owner, group and mode, and
// the caller's ARG. 0 goes on with the next member; anything else stops the scan.
using ar_member_func = long (*)(int desc, const char *mem, int truncated, long hdrpos, long datapos,
                                long size, long date, int uid, int gid, int mode, void *arg);

// Calls FUNCTION for every member of the archive file ARCHIVE. 0 after the last member, else
// the first non-zero result of FUNCTION; -1 when the file cannot be opened, -2 when it is no
// valid archive or reading it fails.
long ar_scan(const char *archive, ar_member_func function, void *arg);
// 1 when the member name MEM names the file NAME, of which only the part after the last `/'
// counts; with TRUNCATED only the first 15 characters are compared.
int ar_name_equal(const char *name, const char *mem, int truncated);
// A member function for `ar_scan': the header position of the member that ARG (the member's
// name, a `const char *') names, else 0.
long ar_member_pos(int desc, const char *mem, int truncated, long hdrpos, long datapos, long size,
                   long date, int uid, int gid, int mode, void *arg);
// Sets the date of the member MEMNAME of ARNAME to the archive's new modification time.
// 0 when done, 1 when there is no such member, -1 or -2 as from `ar_scan', -3 on any other
// failure (errno tells which).
int ar_member_touch(const char *arname, const char *memname);
