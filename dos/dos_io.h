/*
 * What both DOS programs need of DOS: their command tail, and text on the
 * standard output (int 21h AH=40h to handle 1, which a batch file's
 * redirection captures).
 */
#define PSP_TAIL 0x80

static int text_len(s)
char *s;
{
  int n = 0;
  while (s[n]) ++n;
  return n;
}

static void say_bytes(s, n)
char *s;
int n;
{
  union REGS r;
  r.h.ah = 0x40;
  r.x.bx = 1;
  r.x.cx = n;
  r.x.dx = (unsigned)s;
  int86(0x21, &r, &r);
}

static void say(s)
char *s;
{
  say_bytes(s, text_len(s));
}

/* The command tail exactly as DOS gave it, without its CR, cut to `max`
 * bytes; `to` holds max + 1. */
static void command_tail(to, max)
char *to;
int max;
{
  int n, length;
  __set_es(__psp);
  length = __peek_es(PSP_TAIL) & 0xFF;
  for (n = 0; n < length && n < max; ++n) {
    to[n] = __peek_es(PSP_TAIL + 1 + n);
    if (to[n] == '\r') break;
  }
  to[n] = 0;
}
