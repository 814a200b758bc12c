/* What the lab's drivers count to show that a call left nothing open. */
#ifndef LAB_DESCRIPTORS_H
#define LAB_DESCRIPTORS_H

#include <dirent.h>

/* The descriptors open in this process, or -1 when /proc can't tell. */
static long open_descriptors(void) {
    DIR *dir = opendir("/proc/self/fd");
    if (dir == NULL) return -1;
    long count = 0;
    while (readdir(dir) != NULL) ++count;
    closedir(dir);
    /* ".", ".." and the directory's own descriptor are not the call's. */
    return count - 3;
}

#endif
