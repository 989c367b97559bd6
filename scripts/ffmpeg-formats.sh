# The FFmpeg components of the audio formats the program reads (core/audio_formats.cpp), for
# every FFmpeg the project builds (sourced): the same formats on every system.
ffmpeg_demuxers=mp3,asf,mov,aac,flac,ogg,wav,aiff
ffmpeg_decoders=mp1,mp1float,mp2,mp2float,mp3,mp3float,wmav1,wmav2,wmapro,wmalossless,wmavoice
ffmpeg_decoders+=,aac,aac_fixed,alac,flac,vorbis,opus,'pcm_*'
ffmpeg_parsers=mpegaudio,aac,flac,vorbis,opus
