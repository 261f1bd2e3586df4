// Resource and control ids shared by the resource script and the code.
#pragma once

#define IDI_QEL486 101
#define IDB_ABOUT 102
#define IDD_ABOUT 103
#define IDC_ABOUT_PICTURE 1101
#define IDC_ABOUT_README 1102
