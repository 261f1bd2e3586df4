; The keyboard hook program (key_hooks.inc) as a virtual-8086 task under the
; EMM386-style monitor of v86_monitor.inc.
%define V86_ENTRY key_hooks
%define V86_PROGRAM "key_hooks.inc"
%include "v86_monitor.inc"
