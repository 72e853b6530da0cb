// Speech recognition with pocketsphinx and its US English model, biased
// towards clinical language by mixing in a small model built from
// model/clinical-corpus.txt.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

typedef struct ps_decoder_s ps_decoder_t;

namespace standin {

struct RecogniserOptions {
  std::string model_dir;      // holds en-us/ (acoustic model), en-us.lm.bin, cmudict-en-us.dict
  std::string corpus_file;    // clinical utterances; empty: the general model alone
  std::string extra_dict;     // pronunciations of clinical words the dictionary lacks
  std::string work_dir;       // where the built clinical model is written
  float clinical_weight = 0.5f;  // share of the clinical model in the mix
  int max_decoders = 2;       // decoders are large; uploads beyond this wait
  double noise_floor = 50;    // standard deviation of the added noise, in 16-bit steps
};

class Recogniser {
 public:
  explicit Recogniser(RecogniserOptions options);
  ~Recogniser();
  Recogniser(const Recogniser&) = delete;
  Recogniser& operator=(const Recogniser&) = delete;

  // What the decoder heard in 16 kHz mono audio: lower-case words; each
  // stretch of speech that a pause ends becomes a sentence with a full stop.
  // Empty when nothing was heard. Thread-safe. Throws std::runtime_error when
  // the model cannot be loaded.
  std::string recognise(const std::vector<int16_t>& samples);

  // Loads one decoder ahead of the first upload.
  void warm_up();

 private:
  // A decoder and the cepstral mean it started with: every upload begins
  // from that mean, so that earlier uploads do not change what it hears.
  struct Decoder {
    ps_decoder_t* ps = nullptr;
    std::vector<float> initial_mean;
  };
  Decoder acquire();
  void release(Decoder decoder);
  Decoder create_decoder();
  std::string prepare_clinical_model();

  RecogniserOptions options_;
  std::mutex mutex_;
  std::condition_variable idle_changed_;
  std::vector<Decoder> idle_;
  int created_ = 0;
  std::string clinical_arpa_;  // path, built once
  bool clinical_ready_ = false;
};

}  // namespace standin
