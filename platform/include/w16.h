/* The Windows 3.1 stand-in: the services the libraries call by name, and the calling-program
 * API (w16...) that lets a program on Linux create windows, look at what was drawn and switch
 * faults on. Every part of the stand-in is declared through this header. */
#ifndef W16_H
#define W16_H

#include "w16_commdlg.h"
#include "w16_gdi.h"
#include "w16_kernel.h"
#include "w16_ndde.h"
#include "w16_user.h"

#endif
