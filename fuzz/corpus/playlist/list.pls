[Playlist]
File1=http://radio.example:8000
Title1=Server Number 1
Length1=-1
File2=http://other.example:8010
Title2=Server Number 2
Length2=-1
Numberofentries=2
Version=2
