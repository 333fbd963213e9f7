"""Where velmora 0.2.0 kept an index's directory data: its pickles of a
TermSetIndex.from_dir(...) name velmora_cli.index_dir.IndexDir, and still
load through this name.  The class lives in velmora._index_dir."""
from velmora._index_dir import IndexDir

__all__ = ["IndexDir"]
