/*
 * config_reader.h - the parts of the configuration reader that do not know
 * the client's table of settings: finding the file, reading it line by line
 * into directives, and expanding %I.  Not installed.  msqlLoadConfigFile
 * (config.cpp) applies the directives to the client's table; the server
 * applies them to a table of its own.
 *
 * Conventions a caller relies on:
 *
 *  - No state is kept between calls: the section in force and the buffers
 *    belong to one confReadFile call, the line counter to the caller.  The
 *    functions are safe to call from any one thread at a time; the callback
 *    runs on the calling thread.
 *
 *  - Texts handed to the callback live until it returns; it may change them
 *    in place (the client lower-cases a value there) but keeps no pointer.
 *
 *  - Nothing here reports a fault of the file's contents but a line too
 *    long to read (see confReadFile): the callback decides what a directive
 *    means and what to say about it.
 */
#ifndef DBCLIENT_CONFIG_READER_H
#define DBCLIENT_CONFIG_READER_H

#include <stddef.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Room for an expanded text value, terminator included: the client's
 * lookups keep CONF_EXPAND_SIZE - 1 bytes of an expansion and cut the
 * rest. */
#define CONF_EXPAND_SIZE 200

/* The build-time installation directory: where the file is looked for
 * first, and the default of general/inst_dir. */
const char *confBuildInstDir(void);

/* Opens the configuration file for reading, as msqlLoadConfigFile looks for
 * it.  With a name: DIR/name, then DIR/name.conf, then name itself (DIR the
 * build-time installation directory); when none opens it prints "Load of
 * NAME failed" on standard output and returns null.  Without a name:
 * DIR/msql.conf, then the file named by MSQL_CONF_FILE, silently.  On
 * success the name of the file opened is copied to path (pathSize bytes,
 * cut to fit) when path is not null; the caller closes the file, or hands
 * it to confReadFile. */
FILE *confOpenFile(const char *name, char *path, size_t pathSize);

/* Called for each directive: section is the name of the last header (""
 * before the first one, or after a header without a name), name the first
 * token of the line in lower case (when the line has no value, the name
 * still holds the line end), value the second token or null when the line
 * has none, line the counter's value for the line.  A result other
 * than 0 stops the reading. */
typedef int (*ConfDirectiveFn)(void *context, const char *section,
                               char *name, char *value, int line);

/* The longest line the reader takes, in characters without its line end. */
#define CONF_LINE_MAX 4095

/* Reads f to its end and closes it.  Each line is read whole, the last one
 * too when it has no line end; *lineCounter is set to the number of the
 * line in hand, counting from 1 in each file.  A line longer than
 * CONF_LINE_MAX characters is reported once on standard error ("Config
 * Error : Line longer than 4095 characters skipped at line N") and skipped
 * whole.  Blank lines and those whose first non-blank byte is '#' are
 * skipped; "[NAME" up to a blank or ']' starts a section (cut to 79 bytes);
 * any other line is split into a name (up to a blank, tab or '=') and a
 * value (up to a blank, tab, '=' or line end; a value that begins with a
 * double quote is everything up to the next double quote, or up to the
 * line end when there is none, blanks and '=' included).  A NUL byte ends the text of
 * its line.  A read error ends the reading as the end of the file does,
 * and the line it cut short is not taken.  Returns 0, or the callback's
 * result that stopped the reading. */
int confReadFile(FILE *f, int *lineCounter, ConfDirectiveFn onDirective,
                 void *context);

/* Copies text to out (outSize bytes, at least 1) with every %I replaced by
 * instDir, which is taken as it stands (a %I inside it stays), cut at
 * outSize - 1 bytes and NUL-terminated.  Any other % and the byte after it
 * are copied as they are. */
void confExpandText(const char *text, const char *instDir, char *out,
                    size_t outSize);

/* 1 when the client's table has setting name of section section, 0
 * otherwise. */
int confKnownSetting(const char *section, const char *name);

#ifdef __cplusplus
}
#endif

#endif /* DBCLIENT_CONFIG_READER_H */
