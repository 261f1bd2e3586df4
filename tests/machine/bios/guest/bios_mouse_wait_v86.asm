; The mouse-wait program (mouse_wait.inc) as a virtual-8086 task under the
; EMM386-style monitor of v86_monitor.inc.
%define V86_ENTRY mouse_wait
%define V86_PROGRAM "mouse_wait.inc"
%include "v86_monitor.inc"
