/* The forwarding device library has no code of its own: its .def file
   forwards every export to SKF_APP.dll. */
typedef int skf_by_name_has_no_code;
