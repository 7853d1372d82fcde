/* The shared pipeline records must stand on their own in a C99 program. */
#include <stdio.h>
#include <string.h>

#include "../../GP_Types.h"

int main(void)
{
    char text[16] = "DPI";
    GP_Error error;
    GP_ViewSourceMode mode = GP_ViewSourceSplit;

    error.code = 0;
    error.message = text;
    if (sizeof(GP_ViewSourceMode) != sizeof(int) || sizeof(error.code) != 4) {
        fprintf(stderr, "unexpected record sizes\n");
        return 1;
    }
    if (GP_ViewSourceInput != 0 || mode != 1 || GP_ViewSourceResult != 2) {
        fprintf(stderr, "unexpected view mode values\n");
        return 1;
    }
    return strcmp(error.message, "DPI") == 0 ? 0 : 1;
}
