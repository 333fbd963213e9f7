"""The `velmora` command: from an ontology and an annotation table to ranked
term sets.

`velmora prepare` turns an OBO ontology and an annotation table into the two
files the native module reads (a closure file and an association file) plus
the term and set names; `velmora rank` ranks the sets of such a directory by
their similarity to a profile of terms; `velmora check` looks for the
mistakes in hand-made files that give wrong scores without an error.
"""
