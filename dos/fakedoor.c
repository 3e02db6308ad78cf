/*
 * FAKEDOOR.COM: a DOS stand-in for a door, for trying a door batch file
 * under DOSBox. It edits USERS.SYS in the current directory through DOS
 * file services, as a door does, making the changes its command line names:
 *
 *   FAKEDOOR /CALLS /CITY:NAME /LASTREAD:CONF:VALUE /TPA:OFFSET:BYTE /UPDATED
 *
 * /CALLS adds one to the caller's number of calls, /CITY sets the city (an
 * underscore stands for a blank), /LASTREAD the last message read in a
 * conference, /TPA one byte of the TPA section, /UPDATED marks the file
 * changed. Ends with 0 when every change was made, else 1 with a line
 * saying why.
 */
#include <dos.h>

#include "dos_io.h"

#define EXIT_FAILED 1

/* USERS.SYS: a header, the user record, the last-read table of 4 bytes a
 * conference, the conference bit sets, and the TPA section. */
#define HEADER_SIZE 40
#define RECORD_SIZE 218
#define LAST_READ_SIZE 4
#define HDR_RECORD_SIZE 6
#define HDR_CONF_COUNT 8
#define HDR_BIT_SET_COUNT 10
#define HDR_BIT_SET_SIZE 12
#define HDR_TPA_STATIC_SIZE 31
#define HDR_TPA_CONF_SIZE 33
#define HDR_UPDATED 39
#define REC_CITY 26
#define REC_CITY_SIZE 25
#define REC_CALLS 107

static unsigned char header[HEADER_SIZE];
static unsigned char record[RECORD_SIZE];
static char tail[128];
static int handle = -1;

/* "FAKEDOOR: " and the words `s` and `more`, as one line; USERS.SYS is
 * closed with what was written so far. */
static int fail_with(s, more)
char *s;
char *more;
{
  say("FAKEDOOR: ");
  say(s);
  say(more);
  say("\r\n");
  if (handle >= 0) {
    union REGS r;
    r.h.ah = 0x3E;
    r.x.bx = handle;
    int86(0x21, &r, &r);
    handle = -1;
  }
  return EXIT_FAILED;
}

static int fail(s)
char *s;
{
  return fail_with(s, "");
}

/* For an edit that cannot be made: the line, and false. */
static int refuse(s)
char *s;
{
  fail(s);
  return 0;
}

static unsigned word_at(bytes, at)
unsigned char *bytes;
int at;
{
  return bytes[at] | (bytes[at + 1] << 8);
}

static int seek_to(position)
long position;
{
  union REGS r;
  r.x.ax = 0x4200;
  r.x.bx = handle;
  r.x.cx = (unsigned)(position >> 16);
  r.x.dx = (unsigned)position;
  int86(0x21, &r, &r);
  return r.x.cflag == 0;
}

static long file_size()
{
  union REGS r;
  r.x.ax = 0x4202;
  r.x.bx = handle;
  r.x.cx = 0;
  r.x.dx = 0;
  int86(0x21, &r, &r);
  if (r.x.cflag) return -1;
  return ((long)r.x.dx << 16) | r.x.ax;
}

/* Reads or writes (`function` 3Fh or 40h) `n` bytes at `position`. */
static int transfer(function, position, bytes, n)
int function;
long position;
unsigned char *bytes;
int n;
{
  union REGS r;
  if (!seek_to(position)) return 0;
  r.h.ah = function;
  r.x.bx = handle;
  r.x.cx = n;
  r.x.dx = (unsigned)bytes;
  int86(0x21, &r, &r);
  return r.x.cflag == 0 && (int)r.x.ax == n;
}

/* A decimal number at *text, which moves past it; -1 when there is none. */
static long number(text)
char **text;
{
  long value = 0;
  int digits = 0;
  while (**text >= '0' && **text <= '9' && digits < 10) {
    value = value * 10 + (**text - '0');
    ++*text;
    ++digits;
  }
  return digits ? value : -1;
}

/* Whether the word at `word` begins with `option`; on true, *rest is what
 * follows it. */
static int is_option(word, option, rest)
char *word;
char *option;
char **rest;
{
  int i;
  for (i = 0; option[i]; ++i) {
    char c = word[i];
    if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
    if (c != option[i]) return 0;
  }
  *rest = word + i;
  return 1;
}

static int edit(word)
char *word;
{
  char *rest;
  long conf, value, offset, tables, tpa;
  unsigned count = word_at(header, HDR_CONF_COUNT);
  unsigned char bytes[4];
  int i;
  tables = HEADER_SIZE + RECORD_SIZE + (long)LAST_READ_SIZE * count +
           (long)word_at(header, HDR_BIT_SET_COUNT) * word_at(header, HDR_BIT_SET_SIZE);
  if (is_option(word, "/CALLS", &rest) && *rest == 0) {
    value = word_at(record, REC_CALLS) + 1;
    record[REC_CALLS] = value;
    record[REC_CALLS + 1] = value >> 8;
    return transfer(0x40, (long)HEADER_SIZE + REC_CALLS, record + REC_CALLS, 2);
  }
  if (is_option(word, "/CITY:", &rest)) {
    for (i = 0; i < REC_CITY_SIZE; ++i) record[REC_CITY + i] = 0;
    for (i = 0; rest[i] && i < REC_CITY_SIZE - 1; ++i) record[REC_CITY + i] = rest[i] == '_' ? ' ' : rest[i];
    if (rest[i]) return refuse("THE CITY IS LONGER THAN 24 CHARACTERS");
    return transfer(0x40, (long)HEADER_SIZE + REC_CITY, record + REC_CITY, REC_CITY_SIZE);
  }
  if (is_option(word, "/LASTREAD:", &rest)) {
    conf = number(&rest);
    if (conf < 0 || *rest++ != ':') return refuse("/LASTREAD:CONF:VALUE EXPECTED");
    value = number(&rest);
    if (value < 0 || *rest) return refuse("/LASTREAD:CONF:VALUE EXPECTED");
    if (conf >= count) return refuse("NO SUCH CONFERENCE IN USERS.SYS");
    for (i = 0; i < 4; ++i) bytes[i] = value >> (8 * i);
    return transfer(0x40, HEADER_SIZE + RECORD_SIZE + LAST_READ_SIZE * conf, bytes, 4);
  }
  if (is_option(word, "/TPA:", &rest)) {
    offset = number(&rest);
    if (offset < 0 || *rest++ != ':') return refuse("/TPA:OFFSET:BYTE EXPECTED");
    value = number(&rest);
    if (value < 0 || value > 255 || *rest) return refuse("/TPA:OFFSET:BYTE EXPECTED");
    tpa = word_at(header, HDR_TPA_STATIC_SIZE) + (long)word_at(header, HDR_TPA_CONF_SIZE) * count;
    if (file_size() != tables + tpa || offset >= tpa) return refuse("NO SUCH BYTE IN THE TPA SECTION");
    bytes[0] = value;
    return transfer(0x40, tables + offset, bytes, 1);
  }
  if (is_option(word, "/UPDATED", &rest) && *rest == 0) {
    header[HDR_UPDATED] = 1;
    return transfer(0x40, (long)HDR_UPDATED, header + HDR_UPDATED, 1);
  }
  fail_with("UNKNOWN OPTION ", word);
  return 0;
}

int main()
{
  union REGS r;
  int n, start;
  command_tail(tail, (int)sizeof(tail) - 1);

  r.x.ax = 0x3D02;
  r.x.dx = (unsigned)"USERS.SYS";
  int86(0x21, &r, &r);
  if (r.x.cflag) return fail("CANNOT OPEN USERS.SYS");
  handle = r.x.ax;
  if (!transfer(0x3F, 0L, header, HEADER_SIZE) || !transfer(0x3F, (long)HEADER_SIZE, record, RECORD_SIZE))
    return fail("USERS.SYS IS SHORTER THAN ITS HEADER AND RECORD");
  if (word_at(header, HDR_RECORD_SIZE) != RECORD_SIZE) return fail("USERS.SYS HAS A RECORD OF ANOTHER SIZE");

  for (n = 0; tail[n];) {
    while (tail[n] == ' ' || tail[n] == '\t' || tail[n] == '\r') ++n;
    if (!tail[n]) break;
    start = n;
    while (tail[n] && tail[n] != ' ' && tail[n] != '\t' && tail[n] != '\r') ++n;
    if (tail[n]) tail[n++] = 0;
    if (!edit(tail + start)) {
      if (handle >= 0) return fail("CANNOT WRITE USERS.SYS");
      return EXIT_FAILED;
    }
  }
  r.h.ah = 0x3E;
  r.x.bx = handle;
  int86(0x21, &r, &r);
  if (r.x.cflag) return fail("CANNOT CLOSE USERS.SYS");
  return 0;
}
