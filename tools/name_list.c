/*
 * Gathers the names to look up into one growing array: first the argument pointers as they are,
 * then a heap copy of each line read that isn't blank. An index marks where the copies begin,
 * which tells the release which texts to free. Names read before a failure stay in the list, so it
 * has to be released after a failed file read too.
 */
#include "name_list.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "shown_text.h"

/* Grows the array by doubling, from 64 to 128 to 256 entries. On -1 the list is unchanged and
   `text` still belongs to the caller. */
static int add_name(struct name_list *list, size_t *capacity, char *text, size_t length) {
    if (list->count == *capacity) {
        const size_t more = *capacity == 0 ? 64 : *capacity * 2;
        struct listed_name *grown = realloc(list->names, more * sizeof *grown);
        if (grown == NULL) return -1;
        list->names = grown;
        *capacity = more;
    }
    list->names[list->count].text = text;
    list->names[list->count++].length = length;
    return 0;
}

static int is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

/* The lines of `in`, each without the blanks around it. */
static int add_lines(FILE *in, struct name_list *list, size_t *capacity) {
    char *line = NULL;
    size_t size = 0;
    ssize_t len;
    int rc = 0;
    while (rc == 0 && (len = getline(&line, &size, in)) != -1) {
        char *start = line;
        while (len > 0 && is_blank(start[len - 1])) start[--len] = '\0';
        while (is_blank(*start)) ++start;
        /* Comparing positions instead of looking for a NUL keeps a line whose first byte is a NUL;
           only a line with nothing but blanks ends here. */
        if (start == line + len) continue;
        /* For " a.b \n", `len` has dropped from 6 to 4 and `start` has moved by 1, so the length
           is 3; the copy takes 4 bytes, terminator included. A copy is needed because getline
           reuses its buffer. */
        const size_t length = (size_t)len - (size_t)(start - line);
        char *name = malloc(length + 1);
        if (name != NULL) memcpy(name, start, length + 1);
        if (name == NULL || add_name(list, capacity, name, length) != 0) {
            free(name);
            rc = -1;
        }
    }
    free(line);
    /* getline returns -1 both at the end and on a read error; ferror tells them apart. */
    if (rc == 0 && ferror(in)) rc = -1;
    return rc;
}

static int file_error(const char *path, int err) {
    fputs("dnsq: ", stderr);
    put_shown(stderr, path);
    fprintf(stderr, ": %s\n", strerror(err));
    return -1;
}

int read_name_list(const struct command_line *line, struct name_list *list) {
    size_t capacity = 0;
    memset(list, 0, sizeof *list);
    for (int i = 0; i < line->name_count; ++i)
        if (add_name(list, &capacity, line->names[i], strlen(line->names[i])) != 0)
            return file_error("names", ENOMEM);
    /* The heap copies start here: after 2 arguments and 3 lines, entries 2 to 4 are the ones to
       free. */
    list->owned_from = list->count;
    if (line->names_file == NULL) return 0;
    const int from_stdin = strcmp(line->names_file, "-") == 0;
    FILE *in = from_stdin ? stdin : fopen(line->names_file, "re");
    if (in == NULL) return file_error(line->names_file, errno);
    errno = 0;
    const int rc = add_lines(in, list, &capacity);
    /* Taken before fclose, which may change errno. A failure that left errno at 0 is told as EIO. */
    const int err = errno != 0 ? errno : EIO;
    if (!from_stdin) fclose(in);
    return rc == 0 ? 0 : file_error(from_stdin ? "standard input" : line->names_file, err);
}

void free_name_list(struct name_list *list) {
    for (size_t i = list->owned_from; i < list->count; ++i) free(list->names[i].text);
    free(list->names);
    memset(list, 0, sizeof *list);
}
