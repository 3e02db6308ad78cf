/*
 * ZIBREL.COM: the DOS side of a door cycle run beside DOSBox.
 *
 * A door batch file calls it as it would call zibrel itself (ZIBREL MYDOOR,
 * ZIBREL /R). It decides nothing: it writes a request (the command tail,
 * the current drive and directory, EXTUSER and RETRY_COUNT of the DOS
 * environment) into the spool directory that ZIBREL_SPOOL names, waits for
 * zibrel-bridge's answer there, shows zibrel's console bytes as they arrive
 * and ends with zibrel's exit code. When no answer comes, or it is damaged,
 * or the request cannot be written, it says so in one line and ends with 99.
 *
 * DOSBox shows a host file that grows only to a reader that seeks before
 * each read, and publishes what DOS writes only when the file is closed; so
 * the request is written and closed in one go, and the answer is read again
 * from its last position on every poll. Nothing is renamed or deleted in
 * the spool from here, since a rename hides later host files from DOS.
 */
#include <dos.h>

#include "dos_io.h"

#define EXIT_FAILED 99
#define NAME_MAX_LEN 80
#define VALUE_MAX_LEN 127
#define ID_LEN 16

/* Waits, in BIOS ticks of about 55 ms. */
#define TICKS_PER_SECOND 18
#define ANSWER_WAIT_TICKS (5 * TICKS_PER_SECOND)
#define SILENCE_WAIT_TICKS (10 * TICKS_PER_SECOND)

/* The answer: a header of "ZA", the request's ID, CR LF; then frames of a
 * type byte, a length byte and that many bytes. */
#define HEADER_LEN (2 + ID_LEN + 2)
#define FRAME_CONSOLE 'C'
#define FRAME_ALIVE 'K'
#define FRAME_EXIT 'X'

#define PSP_ENV_SEGMENT 0x2C
#define BIOS_DATA_SEGMENT 0x40
#define BIOS_TICKS 0x6C

static char spool[NAME_MAX_LEN + 1];
static char extuser[VALUE_MAX_LEN + 1];
static char retry_count[VALUE_MAX_LEN + 1];
static char tail[VALUE_MAX_LEN + 1];
static char directory[3 + 64 + 1];
static char id[ID_LEN + 1];
static char request_name[NAME_MAX_LEN + 16];
static char answer_name[NAME_MAX_LEN + 16];
static char request[1024];
static int request_len;
static unsigned char buffer[HEADER_LEN + 2 + 255];

static void append(s)
char *s;
{
  while (*s && request_len < (int)sizeof(request)) request[request_len++] = *s++;
}

static int fail(s)
char *s;
{
  say("ZIBREL: ");
  say(s);
  say("\r\n");
  return EXIT_FAILED;
}

/* The value of NAME in the DOS environment, cut to `max` bytes. */
static void environment_value(name, value, max)
char *name;
char *value;
int max;
{
  unsigned env, at = 0;
  int i, n;
  __set_es(__psp);
  env = __deek_es(PSP_ENV_SEGMENT);
  value[0] = 0;
  if (env == 0) return;
  __set_es(env);
  while (at < 32768 && (__peek_es(at) & 0xFF) != 0) {
    for (i = 0; name[i] && (__peek_es(at + i) & 0xFF) == (unsigned char)name[i]; ++i) {}
    if (name[i] == 0 && (__peek_es(at + i) & 0xFF) == '=') {
      at += i + 1;
      for (n = 0; n < max && (__peek_es(at + n) & 0xFF) != 0; ++n) value[n] = __peek_es(at + n);
      value[n] = 0;
      return;
    }
    while (at < 32768 && (__peek_es(at) & 0xFF) != 0) ++at;
    ++at;
  }
}

static int current_directory()
{
  union REGS r;
  r.h.ah = 0x19;
  int86(0x21, &r, &r);
  directory[0] = 'A' + r.h.al;
  directory[1] = ':';
  directory[2] = '\\';
  r.h.ah = 0x47;
  r.h.dl = 0;
  r.x.si = (unsigned)(directory + 3);
  int86(0x21, &r, &r);
  return r.x.cflag == 0;
}

static unsigned ticks()
{
  __set_es(BIOS_DATA_SEGMENT);
  return __deek_es(BIOS_TICKS);
}

/* About a millisecond; a tick's halt where the BIOS wait is not there. */
static void wait_a_moment()
{
  union REGS r;
  r.h.ah = 0x86;
  r.x.cx = 0;
  r.x.dx = 1000;
  int86(0x15, &r, &r);
  if (r.x.cflag) {
#asm
    sti
    hlt
#endasm
  }
}

static char hex_digit(v)
unsigned v;
{
  v &= 15;
  return v < 10 ? '0' + v : 'A' + v - 10;
}

static void put_hex(to, v, digits)
char *to;
unsigned v;
int digits;
{
  while (digits-- > 0) {
    to[digits] = hex_digit(v);
    v >>= 4;
  }
}

/* The request's ID: the DOS date, the time to the hundredth and a serial
 * number that choose_names makes unique among the spool's files. */
static void make_id()
{
  union REGS r;
  r.h.ah = 0x2A;
  int86(0x21, &r, &r);
  put_hex(id, ((r.x.cx - 1980) << 9) | (r.h.dh << 5) | r.h.dl, 4);
  r.h.ah = 0x2C;
  int86(0x21, &r, &r);
  put_hex(id + 4, r.x.cx, 4);
  put_hex(id + 8, r.x.dx, 4);
  id[ID_LEN] = 0;
}

static int open_file(name)
char *name;
{
  union REGS r;
  r.x.ax = 0x3D00;
  r.x.dx = (unsigned)name;
  int86(0x21, &r, &r);
  return r.x.cflag ? -1 : (int)r.x.ax;
}

static void close_file(handle)
int handle;
{
  union REGS r;
  r.h.ah = 0x3E;
  r.x.bx = handle;
  int86(0x21, &r, &r);
}

static int exists(name)
char *name;
{
  int handle = open_file(name);
  if (handle < 0) return 0;
  close_file(handle);
  return 1;
}

/* SPOOL\Rnnnnnnn.EXT: three digits of the ID's time, and the serial. */
static void spool_name(to, serial, ext)
char *to;
unsigned serial;
char *ext;
{
  int n = text_len(spool);
  int i;
  for (i = 0; i < n; ++i) to[i] = spool[i];
  if (n > 0 && spool[n - 1] != '\\' && spool[n - 1] != ':') to[n++] = '\\';
  to[n++] = 'R';
  to[n++] = id[7];
  to[n++] = id[10];
  to[n++] = id[11];
  put_hex(to + n, serial, 4);
  n += 4;
  for (i = 0; ext[i]; ++i) to[n++] = ext[i];
  to[n] = 0;
}

/* A name that no request or answer in the spool has yet; the serial in it
 * ends the ID, so two runs in one clock tick still differ. Answers are kept
 * a day, so this also keeps IDs apart from those of earlier runs. */
static int choose_names()
{
  unsigned serial = ticks();
  int tries;
  for (tries = 0; tries < 64; ++tries, ++serial) {
    put_hex(id + 12, serial, 4);
    spool_name(request_name, serial, ".REQ");
    spool_name(answer_name, serial, ".ANS");
    if (!exists(request_name) && !exists(answer_name)) return 1;
  }
  return 0;
}

static void build_request()
{
  request_len = 0;
  append("ZIBREL REQUEST 1\r\nID ");
  append(id);
  append("\r\nDIR ");
  append(directory);
  append("\r\nARGS ");
  append(tail);
  append("\r\nEXTUSER ");
  append(extuser);
  append("\r\nRETRY_COUNT ");
  append(retry_count);
  append("\r\nEND\r\n");
}

/* Creates the request and closes it, which is what publishes it. */
static int write_request()
{
  union REGS r;
  int handle, written;
  r.h.ah = 0x3C;
  r.x.cx = 0;
  r.x.dx = (unsigned)request_name;
  int86(0x21, &r, &r);
  if (r.x.cflag) return 0;
  handle = r.x.ax;
  r.h.ah = 0x40;
  r.x.bx = handle;
  r.x.cx = request_len;
  r.x.dx = (unsigned)request;
  int86(0x21, &r, &r);
  written = r.x.cflag ? -1 : (int)r.x.ax;
  r.h.ah = 0x3E;
  r.x.bx = handle;
  int86(0x21, &r, &r);
  return written == request_len && r.x.cflag == 0;
}

/* Reads up to `n` bytes at `position`, seeking first so that DOSBox looks
 * at the host file again. */
static int read_at(handle, position, n)
int handle;
long position;
int n;
{
  union REGS r;
  r.x.ax = 0x4200;
  r.x.bx = handle;
  r.x.cx = (unsigned)(position >> 16);
  r.x.dx = (unsigned)position;
  int86(0x21, &r, &r);
  if (r.x.cflag) return -1;
  r.h.ah = 0x3F;
  r.x.bx = handle;
  r.x.cx = n;
  r.x.dx = (unsigned)buffer;
  int86(0x21, &r, &r);
  return r.x.cflag ? -1 : (int)r.x.ax;
}

/* Ticks gone since `*last`, taken forward; a jump back at midnight counts as
 * one tick. */
static unsigned elapsed(last)
unsigned *last;
{
  unsigned now = ticks();
  unsigned step = now - *last;
  *last = now;
  return step > TICKS_PER_SECOND ? 1 : step;
}

static int wait_for_answer()
{
  unsigned last = ticks(), waited = 0;
  int handle;
  while ((handle = open_file(answer_name)) < 0) {
    if (waited >= ANSWER_WAIT_TICKS) return -1;
    wait_a_moment();
    waited += elapsed(&last);
  }
  return handle;
}

static int header_matches(n)
int n;
{
  int i;
  if (n < HEADER_LEN || buffer[0] != 'Z' || buffer[1] != 'A') return 0;
  for (i = 0; i < ID_LEN; ++i)
    if (buffer[2 + i] != (unsigned char)id[i]) return 0;
  return buffer[HEADER_LEN - 2] == '\r' && buffer[HEADER_LEN - 1] == '\n';
}

/* Follows the answer to its exit frame: zibrel's exit code, or 99 with a
 * line of its own when the answer is damaged or falls silent. */
static int follow_answer(handle)
int handle;
{
  long position = 0;
  unsigned last = ticks(), silent = 0;
  int n, length, code;
  for (;;) {
    if (silent >= SILENCE_WAIT_TICKS)
      return fail(position == 0 ? "THE BRIDGE'S ANSWER NEVER BEGAN" : "THE BRIDGE STOPPED ANSWERING");
    if (position == 0) {
      n = read_at(handle, position, HEADER_LEN);
      if (n < 0) return fail("CANNOT READ THE BRIDGE'S ANSWER");
      if (n < HEADER_LEN) goto wait;
      if (!header_matches(n)) return fail("THE BRIDGE'S ANSWER IS DAMAGED");
      position = HEADER_LEN;
      silent = 0;
      continue;
    }
    n = read_at(handle, position, 2 + 255);
    if (n < 0) return fail("CANNOT READ THE BRIDGE'S ANSWER");
    if (n < 2) goto wait;
    length = buffer[1];
    if (n < 2 + length) goto wait;
    silent = 0;
    position += 2 + length;
    if (buffer[0] == FRAME_CONSOLE && length > 0) {
      say_bytes(buffer + 2, length);
    } else if (buffer[0] == FRAME_ALIVE && length == 0) {
    } else if (buffer[0] == FRAME_EXIT && length == 2 && (buffer[2] ^ buffer[3]) == 0xFF) {
      code = buffer[2];
      return code;
    } else {
      return fail("THE BRIDGE'S ANSWER IS DAMAGED");
    }
    continue;
  wait:
    wait_a_moment();
    silent += elapsed(&last);
  }
}

int main()
{
  int handle, code;
  environment_value("ZIBREL_SPOOL", spool, NAME_MAX_LEN);
  if (spool[0] == 0) return fail("ZIBREL_SPOOL IS NOT SET: SET IT TO THE BRIDGE'S SPOOL DIRECTORY");
  environment_value("EXTUSER", extuser, VALUE_MAX_LEN);
  environment_value("RETRY_COUNT", retry_count, VALUE_MAX_LEN);
  command_tail(tail, VALUE_MAX_LEN);
  if (!current_directory()) return fail("CANNOT TELL THE CURRENT DIRECTORY");
  make_id();
  if (choose_names()) build_request();
  if (request_len == 0 || !write_request()) {
    say("ZIBREL: CANNOT WRITE THE REQUEST IN ");
    say(spool);
    say("\r\n");
    return EXIT_FAILED;
  }
  handle = wait_for_answer();
  if (handle < 0) return fail("NO ANSWER FROM ZIBREL-BRIDGE: IS IT RUNNING FOR THIS NODE?");
  code = follow_answer(handle);
  close_file(handle);
  return code;
}
